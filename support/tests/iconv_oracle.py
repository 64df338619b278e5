#!/usr/bin/env python3
"""Reference conversions from Python's own codecs, for the converter's tests.

sweep               one line per 8-bit set: its name, then for each byte 0x80-0xFF the code point
                    in hex or '-' where the codec has no character
encode FIRST LAST   one line per 8-bit target: its name, then for each code point from FIRST to
                    LAST the byte in hex or '-'
random SEED COUNT   COUNT random code points as text, one line per encoding: its name, then the
                    text in that encoding as hex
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
    return "%x" % ord(text) if len(text) == 1 else "-"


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
    else:
        sys.exit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
