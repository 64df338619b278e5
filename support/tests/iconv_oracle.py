#!/usr/bin/env python3
"""Reference conversions from Python's own codecs, for the converter's tests.

sweep               one line per 8-bit set: its name, then for each byte 0x80-0xFF the code point
                    and its UTF-8 in hex ("e9:c3a9"), or '-' where the codec has no character
encode FIRST LAST   one line per 8-bit target: its name, then for each code point from FIRST to
                    LAST the byte in hex or '-'
random SEED COUNT   COUNT random code points as text, one line per encoding: its name, then the
                    text in that encoding as hex
utf8-starts         for every lead byte 0x80-0xFF, every second byte and a few third bytes, the
                    sequence followed by "xyz": one line each with the UTF-32BE and UTF-16LE of
                    what decodes before the first error, and the byte offset of that error
                    ("end" when there is none)
samples             realistic texts, one line per conversion: source, target, the input and the
                    output in hex, then the byte offsets where each character starts in the
                    input and in the output (comma-separated, with the end last)
"""
import random
import sys

SOURCES = [
    ("ASCII", "ascii"), ("ISO-8859-1", "latin_1"), ("ISO-8859-15", "iso8859_15"),
    ("ISO-8859-11", "iso8859_11"), ("TIS-620", "iso8859_11"), ("JIS-0201", "shift_jis"),
    ("ISO-8859-2", "iso8859_2"), ("LATIN2", "iso8859_2"), ("ISO-8859-10", "iso8859_10"),
    ("LATIN6", "iso8859_10"), ("WINDOWS-874", "cp874"), ("WINDOWS-1250", "cp1250"),
    ("KOI8-R", "koi8_r"),
]
TARGETS = [("ASCII", "ascii"), ("ISO-8859-1", "latin_1"), ("ISO-8859-15", "iso8859_15")]
ENCODINGS = [("UTF-8", "utf_8"), ("UTF-16BE", "utf_16_be"), ("UTF-16LE", "utf_16_le"),
             ("UTF-32BE", "utf_32_be"), ("UTF-32LE", "utf_32_le")]


def decode_byte(byte, codec):
    try:
        text = bytes([byte]).decode(codec)
    except UnicodeDecodeError:
        return "-"
    return "%x:%s" % (ord(text), text.encode("utf_8").hex()) if len(text) == 1 else "-"


def encode_char(cp, codec):
    try:
        data = chr(cp).encode(codec)
    except UnicodeEncodeError:
        return "-"
    return "%x" % data[0] if len(data) == 1 else "-"


def random_text(seed, count):
    rng = random.Random(seed)
    # Weighted towards each UTF-8 length; surrogates and U+FFFE/U+FFFF are not characters here.
    ranges = [(0x01, 0x7F), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFD), (0x10000, 0x10FFFF)]
    return "".join(chr(rng.randint(*rng.choice(ranges))) for _ in range(count))


# Long ASCII runs between runs of other characters, as real text has them.
UNICODE_TEXT = ("Configuration saved at 12:00; the interface eth0 is up. Réglages enregistrés à "
                "l'instant, Größe geändert. Маршрутизатор перезапущен, журнал очищен. "
                "Ο δρομολογητής. 路由器已保存配置。 Status 🙂 OK 𝄞 done\n") * 3
LATIN1_TEXT = ("Les paramètres du réseau sont enregistrés; la fenêtre d'état affiche le débit. "
               "Die Oberfläche zeigt Größe und Prüfsumme. ¿Qué año? Não há conexão. ÀÉÎÕÜ ×÷ ©®\n") * 3
LATIN9_TEXT = "Prix: 42 € la pièce; Šárka, Žofie, œuvre, Ÿ - et le reste en ASCII simple.\n" * 3
RUSSIAN_TEXT = ("Маршрутизатор хранит журнал изменений и перезапускает службы. Адрес сети "
                "192.168.0.1, скорость приёма 100 Мбит/с. Пользователь вошёл в систему.\n") * 3
ASCII_TEXT = "Configuration saved at 12:00; the interface eth0 is up, 3 clients.\n" * 4
# Prose into the 8-bit sets: French with an accented letter every ten to fifteen characters.
FRENCH_TEXT = ("Après la mise à jour, le système redémarre et vérifie les paramètres réseau. La "
               "fenêtre d'état détaillée affiche le débit reçu; si le câble est débranché, une "
               "alerte apparaît à l'écran. Übertragung geprüft, año próximo, ¿qué?\n") * 3
LATIN9_FRENCH_TEXT = ("Le cœur du réseau coûte 42 € par mois; l'œuvre de Šárka est enregistrée à "
                      "chaque redémarrage, et la fenêtre d'état affiche le débit reçu.\n") * 3
THAI_TEXT = "เราเตอร์บันทึกการตั้งค่าแล้ว status OK ทุกอย่างเรียบร้อย €\n" * 3

SAMPLES = [
    (UNICODE_TEXT, "UTF-8", "UTF-16LE"), (UNICODE_TEXT, "UTF-8", "UTF-16BE"),
    (UNICODE_TEXT, "UTF-8", "UTF-32LE"), (UNICODE_TEXT, "UTF-16LE", "UTF-8"),
    (UNICODE_TEXT, "UTF-16BE", "UTF-8"), (UNICODE_TEXT, "UTF-16BE", "UTF-32BE"),
    (LATIN1_TEXT, "ISO-8859-1", "UTF-8"), (LATIN1_TEXT, "ISO-8859-1", "UTF-16LE"),
    (LATIN1_TEXT, "UTF-8", "ISO-8859-1"), (LATIN1_TEXT, "UTF-16LE", "ISO-8859-1"),
    (LATIN9_TEXT, "ISO-8859-15", "UTF-8"), (LATIN9_TEXT, "UTF-8", "ISO-8859-15"),
    (RUSSIAN_TEXT, "KOI8-R", "UTF-8"), (RUSSIAN_TEXT, "KOI8-R", "UTF-16BE"),
    (THAI_TEXT, "WINDOWS-874", "UTF-8"), (ASCII_TEXT, "US-ASCII", "UTF-8"),
    (FRENCH_TEXT, "UTF-8", "ISO-8859-1"), (LATIN9_FRENCH_TEXT, "UTF-8", "ISO-8859-15"),
    (FRENCH_TEXT, "UTF-8", "ISO-8859-15"), (ASCII_TEXT, "UTF-8", "US-ASCII"),
]
CODECS = {"UTF-8": "utf_8", "UTF-16LE": "utf_16_le", "UTF-16BE": "utf_16_be", "UTF-32LE": "utf_32_le",
          "UTF-32BE": "utf_32_be", "ISO-8859-1": "latin_1", "ISO-8859-15": "iso8859_15",
          "KOI8-R": "koi8_r", "WINDOWS-874": "cp874", "US-ASCII": "ascii"}


def offsets(text, codec):
    at, starts = 0, [0]
    for ch in text:
        at += len(ch.encode(codec))
        starts.append(at)
    return ",".join(map(str, starts))


UTF8_THIRD_BYTES = [0x41, 0x80, 0xA0, 0xBF]


def utf8_start(seq):
    try:
        text, stop = seq.decode("utf_8"), "end"
    except UnicodeDecodeError as error:
        text, stop = seq[:error.start].decode("utf_8"), str(error.start)
    return "%s %s %s" % (text.encode("utf_32_be").hex() or "-", text.encode("utf_16_le").hex() or "-", stop)


def main(argv):
    if argv[1] == "sweep":
        for name, codec in SOURCES:
            print(name, *(decode_byte(b, codec) for b in range(0x80, 0x100)))
    elif argv[1] == "encode":
        first, last = int(argv[2], 0), int(argv[3], 0)
        for name, codec in TARGETS:
            print(name, *(encode_char(cp, codec) if not 0xD800 <= cp <= 0xDFFF else "-"
                          for cp in range(first, last + 1)))
    elif argv[1] == "random":
        text = random_text(int(argv[2]), int(argv[3]))
        for name, codec in ENCODINGS:
            print(name, text.encode(codec).hex())
    elif argv[1] == "utf8-starts":
        for lead in range(0x80, 0x100):
            for second in range(0x100):
                for third in UTF8_THIRD_BYTES:
                    print(utf8_start(bytes([lead, second, third]) + b"xyz"))
    elif argv[1] == "samples":
        for text, source, target in SAMPLES:
            src, tgt = CODECS[source], CODECS[target]
            print(source, target, text.encode(src).hex(), text.encode(tgt).hex(), offsets(text, src),
                  offsets(text, tgt))
    else:
        sys.exit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
