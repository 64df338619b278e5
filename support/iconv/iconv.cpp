// The table-driven converter: every pair of a source and a target set gets its own loop,
// instantiated from one decoder and one encoder, so a conversion call dispatches once and
// then runs without branching on the sets. No allocation, no state: a descriptor is an integer.
#include "iconv.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace
{

// Set ids; 0 to 8 may be targets, all may be sources.
enum : unsigned {
    // The order carries meaning: the ids index the rows and columns of loops, appear as id bytes
    // in charsets, and are compared by range in byte_source and byte_target. Inserting a set means
    // revisiting all of these.
    utf16be = 0,
    utf16le = 1,
    utf32be = 2,
    utf32le = 3,
    // Handled as four-byte units in the byte order of the machine.
    wchar_t_native = 4,
    utf8 = 5,
    ascii = 6,
    latin1 = 7,
    latin9 = 8,
    thai = 9,
    jis0201 = 10,
    // Not a set id: the loop for every charmap source, which reads its map.
    charmap_source = 11,
};
// Bounds the check in iconv_open and iconv and also sets the number of columns in loops.
constexpr unsigned last_target = latin9;
constexpr unsigned last_builtin = jis0201;

// Records of one id byte and a zero-terminated name, ended by 0xFF.
// clang-format off
constexpr char charsets[] = "\x05" "UTF-8\0"
                            "\x04" "WCHAR_T\0"
                            "\x00" "UTF-16BE\0"
                            "\x01" "UTF-16LE\0"
                            "\x02" "UTF-32BE\0"
                            "\x03" "UTF-32LE\0"
                            "\x06" "ASCII\0"
                            "\x06" "US-ASCII\0"
                            "\x07" "ISO-8859-1\0"
                            "\x07" "LATIN1\0"
                            "\x08" "ISO-8859-15\0"
                            "\x08" "LATIN9\0"
                            "\x09" "ISO-8859-11\0"
                            "\x09" "TIS-620\0"
                            "\x0A" "JIS-0201\0"
                            "\xFF";
// clang-format on

// A map: kind byte (0: single-byte), three zero bytes, then the code points of the bytes
// 0x80 to 0xFF as big-endian 16-bit values; 0xFFFF marks a byte with no character.
constexpr uint16_t no_character = 0xFFFF;
using Map = std::array<unsigned char, 4 + 256>;

// Expects 128 values. The first four bytes stay zero as the header. A longer list would index past
// the array, which stops compilation because the maps are constexpr; a shorter one would leave the
// remaining bytes mapped to U+0000.
constexpr Map make_map(std::initializer_list<uint16_t> upper_half)
{
    Map map{};
    size_t at = 4;
    for (uint16_t c : upper_half) {
        map[at++] = static_cast<unsigned char>(c >> 8);
        map[at++] = static_cast<unsigned char>(c & 0xFF);
    }
    return map;
}

// clang-format off
constexpr auto map_iso8859_2 = make_map({
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
});
constexpr auto map_iso8859_10 = make_map({
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x0104, 0x0112, 0x0122, 0x012A, 0x0128, 0x0136, 0x00A7,
    0x013B, 0x0110, 0x0160, 0x0166, 0x017D, 0x00AD, 0x016A, 0x014A,
    0x00B0, 0x0105, 0x0113, 0x0123, 0x012B, 0x0129, 0x0137, 0x00B7,
    0x013C, 0x0111, 0x0161, 0x0167, 0x017E, 0x2015, 0x016B, 0x014B,
    0x0100, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x012E,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x0116, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x0145, 0x014C, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x0168,
    0x00D8, 0x0172, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x0101, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x012F,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x0117, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x0146, 0x014D, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x0169,
    0x00F8, 0x0173, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x0138,
});
// Unlike the built-in thai set, this map has holes: byte 0xDB is refused here, while thai turns it
// into U+0E3B.
constexpr auto map_windows_874 = make_map({
    0x20AC, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x2026, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0x00A0, 0x0E01, 0x0E02, 0x0E03, 0x0E04, 0x0E05, 0x0E06, 0x0E07,
    0x0E08, 0x0E09, 0x0E0A, 0x0E0B, 0x0E0C, 0x0E0D, 0x0E0E, 0x0E0F,
    0x0E10, 0x0E11, 0x0E12, 0x0E13, 0x0E14, 0x0E15, 0x0E16, 0x0E17,
    0x0E18, 0x0E19, 0x0E1A, 0x0E1B, 0x0E1C, 0x0E1D, 0x0E1E, 0x0E1F,
    0x0E20, 0x0E21, 0x0E22, 0x0E23, 0x0E24, 0x0E25, 0x0E26, 0x0E27,
    0x0E28, 0x0E29, 0x0E2A, 0x0E2B, 0x0E2C, 0x0E2D, 0x0E2E, 0x0E2F,
    0x0E30, 0x0E31, 0x0E32, 0x0E33, 0x0E34, 0x0E35, 0x0E36, 0x0E37,
    0x0E38, 0x0E39, 0x0E3A, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0E3F,
    0x0E40, 0x0E41, 0x0E42, 0x0E43, 0x0E44, 0x0E45, 0x0E46, 0x0E47,
    0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x0E4D, 0x0E4E, 0x0E4F,
    0x0E50, 0x0E51, 0x0E52, 0x0E53, 0x0E54, 0x0E55, 0x0E56, 0x0E57,
    0x0E58, 0x0E59, 0x0E5A, 0x0E5B, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
});
constexpr auto map_windows_1250 = make_map({
    0x20AC, 0xFFFF, 0x201A, 0xFFFF, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFF, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0xFFFF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFF, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
});
constexpr auto map_koi8_r = make_map({
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
});
// clang-format on

struct Charmap {
    // Held inline and compared up to its terminator, so a name may have at most 15 characters.
    char name[16];
    const unsigned char *map;
};

// The position in this array is what iconv_open stores in a descriptor, and charmap_utf8 is built
// in the same order. An alias is an entry of its own that shares the map.
constexpr Charmap charmaps[] = {
    {"ISO-8859-2", map_iso8859_2.data()},    {"ISO-8859-10", map_iso8859_10.data()},
    {"WINDOWS-874", map_windows_874.data()}, {"WINDOWS-1250", map_windows_1250.data()},
    {"KOI8-R", map_koi8_r.data()},           {"LATIN2", map_iso8859_2.data()},
    {"LATIN6", map_iso8859_10.data()},
};
constexpr unsigned charmap_count = sizeof charmaps / sizeof charmaps[0];

// ISO-8859-15 against ISO-8859-1: for 0xA5 to 0xBE the low byte of a code point in
// U+0100-U+01FF, or 0 where the byte stands for itself; 0xA4 (the euro sign) is apart.
constexpr unsigned char latin9_first = 0xA5;
constexpr unsigned char latin9_last = 0xBE;
// Indexed by byte - 0xA5: byte 0xBC reads entry 0x17, 0x52, and so gives U+0152. The switch in the
// latin9 encoder is the inverse of this table, so the two must change together.
constexpr auto latin9_table = [] {
    std::array<unsigned char, latin9_last - latin9_first + 1> table{};
    table[0xA6 - latin9_first] = 0x60; // U+0160
    table[0xA8 - latin9_first] = 0x61; // U+0161
    table[0xB4 - latin9_first] = 0x7D; // U+017D
    table[0xB8 - latin9_first] = 0x7E; // U+017E
    table[0xBC - latin9_first] = 0x52; // U+0152
    table[0xBD - latin9_first] = 0x53; // U+0153
    table[0xBE - latin9_first] = 0x78; // U+0178
    return table;
}();

// ---- Names and descriptors ----

constexpr char upper(char ch)
{
    // Folds a to z by itself, so name matching does not depend on the locale.
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// The loop ends at the shorter name; the last comparison then holds only if both ended there, so a
// mere prefix does not match.
bool same_name(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

// The id of a built-in set, or -1.
int find_charset(const char *name)
{
    const char *record = charsets;
    // The cast matters where char is signed: 0xFF would otherwise read as -1 and the end would be
    // missed.
    while (static_cast<unsigned char>(*record) != 0xFF) {
        const char *record_name = record + 1;
        if (same_name(record_name, name)) return static_cast<unsigned char>(*record);
        // Steps over the name and its terminator onto the next id byte. The id 0x00 of UTF-16BE
        // does no harm, since strlen starts behind the id.
        record = record_name + strlen(record_name) + 1;
    }
    return -1;
}

// Returns the index into charmaps, a separate number space from the set ids; bit 0 of the
// descriptor tells the two apart.
int find_charmap(const char *name)
{
    for (unsigned i = 0; i < charmap_count; i++)
        if (same_name(charmaps[i].name, name)) return static_cast<int>(i);
    return -1;
}

// Bit 0: the source is a charmap; bits 1-7: the target id; bits 8 and up: the source.
constexpr uintptr_t charmap_bit = 1;

// ---- Decoders: one character from the input into a code point ----

enum Status : int { ok = 0, illegal = EILSEQ, incomplete = EINVAL, too_big = E2BIG };

struct Input {
    const unsigned char *at;
    size_t left;
};

constexpr bool is_surrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}
constexpr bool is_high_surrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool is_low_surrogate(uint32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Works byte by byte, so p needs no alignment. The caller has checked that two bytes are there.
constexpr uint32_t load16(const unsigned char *p, bool big)
{
    return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

// The top byte is widened first; shifted by 24 as a promoted int, a value from 0x80 up would run
// into the sign bit.
constexpr uint32_t load32(const unsigned char *p, bool big)
{
    return big ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
               : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

constexpr bool machine_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Reads one character and reports its code point in c and its length in n. Both count only when ok
// is returned, as some failing paths have already set them. At least one input byte must be left,
// because the byte-oriented sources read in.at[0] unchecked. The map is read for charmap_source
// alone.
template <unsigned Source> constexpr Status decode(Input in, const unsigned char *map, uint32_t &c, size_t &n)
{
    if constexpr (Source == utf16be || Source == utf16le) {
        constexpr bool big = Source == utf16be;
        if (in.left < 2) return incomplete;
        uint32_t unit = load16(in.at, big);
        if (is_low_surrogate(unit)) return illegal;
        if (is_high_surrogate(unit)) {
            // A high surrogate followed by a low one is one character: without this, what the
            // UTF-16 encoder writes above U+FFFF could not be read back. Alone it stays illegal.
            if (in.left < 4) return incomplete;
            uint32_t low = load16(in.at + 2, big);
            if (!is_low_surrogate(low)) return illegal;
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200,
            // which is U+1F600.
            c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            n = 4;
            return ok;
        }
        c = unit;
        n = 2;
        return ok;
    } else if constexpr (Source == utf32be || Source == utf32le || Source == wchar_t_native) {
        if (in.left < 4) return incomplete;
        c = load32(in.at, Source == utf32be || (Source == wchar_t_native && machine_big_endian));
        // Four bytes can hold values that are no characters; refusing them here lets the encoders
        // do without a range check.
        if (c > 0x10FFFF || is_surrogate(c)) return illegal;
        n = 4;
        return ok;
    } else {
        uint32_t byte = in.at[0];
        // Bytes below 0x80 stand for themselves in all the sets that reach this branch, including
        // thai, jis0201 and the charmaps.
        if (byte < 0x80) {
            c = byte;
            n = 1;
            return ok;
        }
        // Holds for the single-byte sets below; the UTF-8 branch replaces it with the length of
        // its sequence.
        n = 1;
        if constexpr (Source == utf8) {
            size_t length;
            // From 0x80 to 0xBF a byte can only continue a character, not start one.
            if (byte < 0xC0)
                return illegal;
            else if (byte < 0xE0)
                length = 2;
            else if (byte < 0xF0)
                length = 3;
            else if (byte < 0xF8)
                length = 4;
            else if (byte < 0xFC)
                length = 5;
            else if (byte < 0xFE)
                length = 6;
            else
                return illegal;
            // Too few bytes is incomplete whatever they are: more input may follow.
            if (in.left < length) return incomplete;
            // The five- and six-byte forms get a length above so that a cut-off one reports
            // incomplete first; once whole, it is refused.
            if (length > 4) return illegal;
            uint32_t b1 = in.at[1];
            // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2,
            // 3 and 4. E2 82 AC starts as 0x2, grows to 0x82 and ends as 0x20AC.
            uint32_t code = byte & (0x7F >> length);
            for (size_t i = 1; i < length; i++) {
                uint32_t next = in.at[i];
                if ((next & 0xC0) != 0x80) return illegal;
                code = code << 6 | (next & 0x3F);
            }
            // The second byte is enough to tell: E0 9F BF would be U+07FF, which fits two bytes,
            // and F0 followed by less than 0x90 stays below U+10000.
            if (byte == 0xC0 || byte == 0xC1 || (byte == 0xE0 && b1 < 0xA0) || (byte == 0xF0 && b1 < 0x90))
                return illegal;                             // overlong
            if (byte == 0xED && b1 >= 0xA0) return illegal; // surrogate
            // U+FFFE and U+FFFF are refused from UTF-8, though the UTF-16 and UTF-32 branches let
            // them pass. The upper limit catches F4 90 and above, which the lead byte alone
            // admits.
            if (code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF) return illegal;
            c = code;
            n = length;
            return ok;
        } else if constexpr (Source == ascii) {
            return illegal;
        } else if constexpr (Source == latin1) {
            c = byte;
            return ok;
        } else if constexpr (Source == latin9) {
            if (byte == 0xA4)
                c = 0x20AC;
            else if (byte >= latin9_first && byte <= latin9_last && latin9_table[byte - latin9_first])
                c = 0x0100 + latin9_table[byte - latin9_first];
            else
                c = byte;
            return ok;
        } else if constexpr (Source == thai) {
            // One offset for every byte above 0xA0, the gaps of the published table included
            // (0xDB-0xDE and 0xFC-0xFF give the unassigned U+0E3B-U+0E3E, U+0E5C-U+0E5F): a
            // Thai text holding those bytes is carried through rather than refused.
            c = byte > 0xA0 ? byte + 0x0D60 : byte;
            return ok;
        } else if constexpr (Source == jis0201) {
            // Bytes 0xA1 to 0xDF move by one offset, 0xA1 to U+FF61 and 0xDF to U+FF9F; 0x80 to
            // 0xA0 stand for themselves.
            if (byte >= 0xE0) return illegal;
            c = byte >= 0xA1 ? byte + 0xFEC0 : byte;
            return ok;
        } else {
            // A set id added without a branch of its own fails to compile here instead of being
            // read through a map it does not have.
            static_assert(Source == charmap_source);
            // Skips the four header bytes, then two bytes per character: byte 0xA1 is entry 33, at
            // offset 70, which is U+0104 in ISO-8859-2.
            size_t at = 4 + 2 * (byte - 0x80);
            uint32_t code = uint32_t(map[at]) << 8 | map[at + 1];
            if (code == no_character) return illegal;
            c = code;
            return ok;
        }
    }
}

// ---- Encoders: one code point into the output ----

constexpr void store16(unsigned char *p, uint32_t unit, bool big)
{
    p[big ? 0 : 1] = static_cast<unsigned char>(unit >> 8);
    p[big ? 1 : 0] = static_cast<unsigned char>(unit);
}

constexpr void store32(unsigned char *p, uint32_t value, bool big)
{
    for (int i = 0; i < 4; i++)
        p[big ? i : 3 - i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Writes c to out and its size to written, or fails before writing a byte, so a failed character
// leaves the output as it was. The code point has to come from decode, which has ruled out
// surrogates and values above U+10FFFF.
template <unsigned Target>
constexpr Status encode(uint32_t c, unsigned char *out, size_t room, size_t &written)
{
    if constexpr (Target == utf16be || Target == utf16le) {
        constexpr bool big = Target == utf16be;
        if (c < 0x10000) {
            if (room < 2) return too_big;
            store16(out, c, big);
            written = 2;
        } else {
            if (room < 4) return too_big;
            // For U+1F600, 0xF600 >> 10 is 0x3D, giving D83D, and the low ten bits 0x200 give
            // DE00. Those bits can be taken from c directly, as subtracting 0x10000 does not
            // change them.
            store16(out, 0xD800 + ((c - 0x10000) >> 10), big);
            store16(out + 2, 0xDC00 + (c & 0x3FF), big);
            written = 4;
        }
        return ok;
    } else if constexpr (Target == utf32be || Target == utf32le || Target == wchar_t_native) {
        // The UTF-32 targets that iconv_open accepts get real encoders, rather than a
        // descriptor that opens and then fails at its first character.
        if (room < 4) return too_big;
        store32(out, c, Target == utf32be || (Target == wchar_t_native && machine_big_endian));
        written = 4;
        return ok;
    } else if constexpr (Target == utf8) {
        if (c < 0x80) {
            if (room < 1) return too_big;
            out[0] = static_cast<unsigned char>(c);
            written = 1;
        } else if (c < 0x800) {
            if (room < 2) return too_big;
            out[0] = static_cast<unsigned char>(0xC0 | c >> 6);
            out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            written = 2;
        } else if (c < 0x10000) {
            if (room < 3) return too_big;
            // Four, six and six bits: U+20AC becomes E2, 82, AC.
            out[0] = static_cast<unsigned char>(0xE0 | c >> 12);
            out[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            written = 3;
        } else {
            if (room < 4) return too_big;
            // The highest code point, U+10FFFF, gives the lead byte F4, so three bits are enough
            // here.
            out[0] = static_cast<unsigned char>(0xF0 | c >> 18);
            out[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            written = 4;
        }
        return ok;
    } else {
        uint32_t byte;
        if constexpr (Target == ascii) {
            if (c > 0x7F) return illegal;
            byte = c;
        } else if constexpr (Target == latin1) {
            if (c > 0xFF) return illegal;
            byte = c;
        } else {
            static_assert(Target == latin9);
            // Eight characters outside ISO-8859-1 take over eight of its byte values; everything
            // else up to 0xFF keeps its own.
            switch (c) {
            case 0x20AC:
                byte = 0xA4;
                break;
            case 0x0160:
                byte = 0xA6;
                break;
            case 0x0161:
                byte = 0xA8;
                break;
            case 0x017D:
                byte = 0xB4;
                break;
            case 0x017E:
                byte = 0xB8;
                break;
            case 0x0152:
                byte = 0xBC;
                break;
            case 0x0153:
                byte = 0xBD;
                break;
            case 0x0178:
                byte = 0xBE;
                break;
            case 0xA4:
            case 0xA6:
            case 0xA8:
            case 0xB4:
            case 0xB8:
            case 0xBC:
            case 0xBD:
            case 0xBE:
                return illegal; // replaced by the characters above
            default:
                if (c > 0xFF) return illegal;
                byte = c;
            }
        }
        // Checked after the character itself, so one that the target lacks is reported as illegal
        // even when the output is full.
        if (room < 1) return too_big;
        out[0] = static_cast<unsigned char>(byte);
        written = 1;
        return ok;
    }
}

// ---- Derived tables ----

// For an 8-bit source into UTF-8: each byte's UTF-8 form (bytes 0-2) and its length (byte 3),
// 0 for a byte with no character. Derived at compile time from the decoder and the encoder, so
// a table loop gives exactly what decoding and encoding one character at a time would.
using Utf8Form = std::array<unsigned char, 4>;
using Utf8Table = std::array<Utf8Form, 256>;

// Rests on the order of the ids: ascii and everything after it, charmap_source included, reads
// exactly one byte per character. UTF-8 is left out because its characters vary in length.
constexpr bool byte_source(unsigned source)
{
    return source >= ascii;
}
// UTF-8 belongs here because the use is for ASCII runs, which it stores in one byte each.
constexpr bool byte_target(unsigned target)
{
    return target >= utf8 && target <= last_target;
}

// Runs the decoder on each of the 256 byte values alone. A byte that cannot be decoded is skipped
// and keeps the zeroed entry, whose length of 0 is how the loops recognise it.
template <unsigned Source> constexpr Utf8Table make_utf8_table(const unsigned char *map)
{
    Utf8Table table{};
    for (unsigned value = 0; value < 256; value++) {
        const unsigned char byte[1] = {static_cast<unsigned char>(value)};
        uint32_t c = 0;
        size_t n = 0, written = 0;
        if (decode<Source>(Input{byte, 1}, map, c, n) != ok) continue;
        unsigned char form[4] = {};
        // Three bytes of room are enough, since no single-byte source yields a code point above
        // U+FFFF. That leaves the fourth byte of the form free for the length.
        if (encode<utf8>(c, form, 3, written) != ok) continue;
        table[value] = {form[0], form[1], form[2], static_cast<unsigned char>(written)};
    }
    return table;
}

// The null map is never read, as this is used for built-in sources only; charmaps have
// charmap_utf8.
template <unsigned Source> constexpr Utf8Table builtin_utf8 = make_utf8_table<Source>(nullptr);

// Expands in the order of charmaps, so one index selects both a map and its table.
template <size_t... Index>
constexpr std::array<Utf8Table, sizeof...(Index)> make_charmap_tables(std::index_sequence<Index...>)
{
    return {make_utf8_table<charmap_source>(charmaps[Index].map)...};
}
constexpr auto charmap_utf8 = make_charmap_tables(std::make_index_sequence<charmap_count>{});

// For UTF-8 into an 8-bit target: the byte of each code point U+0080-U+00FF, 0 for one the
// target has not. Derived from the encoder, as the tables above.
template <unsigned Target> constexpr auto make_upper_half_table()
{
    // Zero can mark a missing character because the targets encode U+0080 and above as bytes from
    // 0x80 up. For ASCII the whole table stays zero. In latin9 U+00A4 is zero, while U+0160 lies
    // outside the table and is left to the general step.
    std::array<unsigned char, 128> table{};
    for (uint32_t c = 0x80; c < 0x100; c++) {
        unsigned char byte[1] = {};
        size_t written = 0;
        if (encode<Target>(c, byte, 1, written) == ok) table[c - 0x80] = byte[0];
    }
    return table;
}
template <unsigned Target> constexpr auto upper_half_bytes = make_upper_half_table<Target>();

// Whether every byte of an 8-bit source's table stands for a character.
constexpr bool every_byte_has_a_character(const Utf8Table &table)
{
    for (const Utf8Form &form : table)
        if (form[3] == 0) return false;
    return true;
}
template <size_t... Index>
constexpr std::array<bool, sizeof...(Index)> make_charmap_whole(std::index_sequence<Index...>)
{
    return {every_byte_has_a_character(charmap_utf8[Index])...};
}
constexpr auto charmap_whole = make_charmap_whole(std::make_index_sequence<charmap_count>{});

// What a loop needs besides the buffers: the charmap's map and its UTF-8 table.
struct Tables {
    const unsigned char *map;
    const Utf8Table *utf8;
    bool whole; // every byte of the charmap has a character
};

// ---- The loops ----

struct Cursor {
    // A local copy of the caller's four values; convert writes them back once, at its end.
    const unsigned char *in;
    size_t in_left;
    unsigned char *out;
    size_t out_left;

    // The caller must have checked both amounts, because the counts are unsigned and would wrap
    // around.
    void advance(size_t read, size_t written)
    {
        in += read;
        in_left -= read;
        out += written;
        out_left -= written;
    }
};

// Eight bytes as one word with the first byte lowest, whatever the machine's order.
inline uint64_t load_le64(const unsigned char *p)
{
    uint64_t word;
    memcpy(&word, p, 8);
    if constexpr (machine_big_endian) word = __builtin_bswap64(word);
    return word;
}
inline void store_le64(unsigned char *p, uint64_t word)
{
    if constexpr (machine_big_endian) word = __builtin_bswap64(word);
    memcpy(p, &word, 8);
}

// The number of ASCII bytes at the start of a word from load_le64: 8 when all are.
constexpr uint64_t high_bits = 0x8080808080808080ull;
inline unsigned ascii_prefix(uint64_t word)
{
    uint64_t high = word & high_bits;
    return high ? static_cast<unsigned>(__builtin_ctzll(high)) / 8 : 8;
}

// ASCII stands for itself in every pair these paths serve: runs of it are copied eight
// input bytes at a time, without decoding.
template <unsigned Source, unsigned Target> void copy_ascii_run(Cursor &at)
{
    if constexpr (Source == utf8 || byte_source(Source)) {
        if constexpr (byte_target(Target)) {
            while (at.in_left >= 8 && at.out_left >= 8) {
                uint64_t word;
                memcpy(&word, at.in, 8);
                if (word & high_bits) break;
                memcpy(at.out, &word, 8);
                at.advance(8, 8);
            }
        } else if constexpr (Target == utf16le || Target == utf16be) {
            while (at.in_left >= 8 && at.out_left >= 16) {
                uint64_t word;
                memcpy(&word, at.in, 8);
                if (word & high_bits) break;
                for (int i = 0; i < 8; i++)
                    store16(at.out + 2 * i, at.in[i], Target == utf16be);
                at.advance(8, 16);
            }
        }
    } else if constexpr ((Source == utf16le || Source == utf16be) && byte_target(Target)) {
        constexpr int low_byte = Source == utf16be ? 1 : 0;
        while (at.in_left >= 8 && at.out_left >= 4) {
            uint64_t word;
            memcpy(&word, at.in, 8);
            // Each unit below 0x80: its high byte zero and its low byte's top bit clear.
            uint64_t not_ascii = Source == utf16le ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
            if constexpr (machine_big_endian) not_ascii = __builtin_bswap64(not_ascii);
            if (word & not_ascii) break;
            for (int i = 0; i < 4; i++)
                at.out[i] = at.in[2 * i + low_byte];
            at.advance(8, 4);
        }
    }
}

// UTF-16 into UTF-8 for as long as the characters are not surrogates and the room holds the
// longest of them; what is left (pairs, failures, the end of the room) takes the general step.
template <bool Big> void utf16_to_utf8_run(Cursor &at)
{
    // One check for three output bytes covers all that the loop can write per unit. With less room
    // the general step still places a shorter character or reports that the output is full.
    while (at.in_left >= 2 && at.out_left >= 3) {
        uint32_t unit = load16(at.in, Big);
        if (unit < 0x80) {
            // Tried only once a unit has proved to be ASCII, so text in other scripts does not pay
            // for it. If the block is mixed, this one unit is written alone.
            if (at.in_left >= 8 && at.out_left >= 4) {
                uint64_t word;
                memcpy(&word, at.in, 8);
                uint64_t not_ascii = Big ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
                if constexpr (machine_big_endian) not_ascii = __builtin_bswap64(not_ascii);
                if (!(word & not_ascii)) {
                    for (int i = 0; i < 4; i++)
                        at.out[i] = at.in[2 * i + (Big ? 1 : 0)];
                    at.advance(8, 4);
                    continue;
                }
            }
            at.out[0] = static_cast<unsigned char>(unit);
            at.advance(2, 1);
        } else if (unit < 0x800) {
            at.out[0] = static_cast<unsigned char>(0xC0 | unit >> 6);
            at.out[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            at.advance(2, 2);
        } else if (!is_surrogate(unit)) {
            at.out[0] = static_cast<unsigned char>(0xE0 | unit >> 12);
            at.out[1] = static_cast<unsigned char>(0x80 | (unit >> 6 & 0x3F));
            at.out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            at.advance(2, 3);
        } else {
            // The cursor still stands on the surrogate, so decode sees the whole pair or reports
            // the error; convert then enters this run again.
            return;
        }
    }
}

// UTF-8 into UTF-16 for as long as the characters are of one to three bytes, complete and
// valid; anything else (four-byte forms, failures, the ends) takes the general step.
template <bool Big> void utf8_to_utf16_run(Cursor &at)
{
    while (at.in_left >= 3 && at.out_left >= 2) {
        uint32_t lead = at.in[0];
        if (lead < 0x80) {
            const unsigned char *from = at.in;
            copy_ascii_run<utf8, Big ? utf16be : utf16le>(at);
            if (at.in != from) continue;
            store16(at.out, lead, Big);
            at.advance(1, 2);
            continue;
        }
        uint32_t b1 = at.in[1];
        if (lead >= 0xC2 && lead <= 0xDF && (b1 & 0xC0) == 0x80) {
            store16(at.out, (lead & 0x1F) << 6 | (b1 & 0x3F), Big);
            at.advance(2, 2);
            continue;
        }
        uint32_t b2 = at.in[2];
        if (lead >= 0xE0 && lead <= 0xEF && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 &&
            !(lead == 0xE0 && b1 < 0xA0) && !(lead == 0xED && b1 >= 0xA0)) {
            uint32_t c = (lead & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
            if (c == 0xFFFE || c == 0xFFFF) return;
            store16(at.out, c, Big);
            at.advance(3, 2);
            continue;
        }
        return;
    }
}

// The target's byte for the two-byte form lead, b1 of U+0080-U+00FF (lead 0xC2 or 0xC3), or
// 0 where the target has none: ISO-8859-1 is the code point itself, the others take a table.
template <unsigned Target> inline uint32_t upper_half_byte(uint32_t lead, uint32_t b1)
{
    if constexpr (Target == latin1)
        return (lead & 0x03) << 6 | (b1 & 0x3F);
    else
        return upper_half_bytes<Target>[(lead & 0x01) << 6 | (b1 & 0x3F)];
}

// One character of UTF-8 into an 8-bit target if it is ASCII or a two-byte form of
// U+0080-U+00FF that the target has; false, with nothing done, for anything else.
template <unsigned Target>
inline bool utf8_to_byte_step(const unsigned char *&in, const unsigned char *in_end, unsigned char *&out)
{
    uint32_t lead = in[0];
    if (lead < 0x80) {
        *out++ = static_cast<unsigned char>(lead);
        in++;
        return true;
    }
    if (in_end - in < 2) return false;
    uint32_t b1 = in[1];
    if ((lead & 0xFE) != 0xC2 || (b1 & 0xC0) != 0x80) return false;
    uint32_t byte = upper_half_byte<Target>(lead, b1);
    if (!byte) return false;
    *out++ = static_cast<unsigned char>(byte);
    in += 2;
    return true;
}

// UTF-8 into an 8-bit target for as long as the characters are ASCII, or two-byte forms of
// U+0080-U+00FF that the target has; anything else (other characters, failures, the ends)
// takes the general step. Each pass takes a word: its ASCII bytes and the two-byte character
// after them. The output is stored as whole words that end where the output ends, their first
// bytes the output written before: no byte past the output is ever touched.
template <unsigned Target> void utf8_to_byte_run(Cursor &at)
{
    // Pointers apart from the cursor: stores through `out` could otherwise alias its fields.
    const unsigned char *in = at.in;
    const unsigned char *const in_end = at.in + at.in_left;
    unsigned char *out = at.out;
    unsigned char *const out_end = at.out + at.out_left;
    while (out - at.out < 8)
        if (in == in_end || out == out_end || !utf8_to_byte_step<Target>(in, in_end, out)) goto done;
    {
        // No character here is longer in the output than in the input: while the input left
        // in the window holds a pass, so does the room.
        const unsigned char *const window_end =
            in + ((in_end - in) < (out_end - out) ? (in_end - in) : (out_end - out));
        uint64_t last = load_le64(out - 8); // the last eight bytes of output
        while (window_end - in >= 9) {
            uint64_t word = load_le64(in);
            if (!(word & high_bits)) {
                store_le64(out, word);
                last = word;
                in += 8;
                out += 8;
                continue;
            }
            if constexpr (Target == ascii) {
                break;
            } else {
                unsigned run = ascii_prefix(word);
                uint32_t lead = in[run], b1 = in[run + 1];
                if ((lead & 0xFE) != 0xC2 || (b1 & 0xC0) != 0x80) break;
                uint64_t byte = upper_half_byte<Target>(lead, b1);
                if (!byte) break;
                // The bytes of the word after the character go with it when they are ASCII.
                uint64_t after = word >> (8 * run) >> 16;
                bool rest = !(after & high_bits);
                unsigned read = rest && run < 6 ? 8 : run + 2;
                uint64_t chunk = (word & ((uint64_t(1) << (8 * run)) - 1)) | byte << (8 * run) |
                                 (rest ? after << (8 * run) << 8 : 0);
                // The output, read - 1 bytes, after the last output before it.
                unsigned bits = 8 * (read - 1);
                last = (last >> (bits - 1) >> 1) | chunk << (64 - bits);
                in += read;
                out += read - 1;
                store_le64(out - 8, last);
            }
        }
    }
    while (in != in_end && out != out_end && utf8_to_byte_step<Target>(in, in_end, out)) {
    }
done:
    at.advance(static_cast<size_t>(in - at.in), static_cast<size_t>(out - at.out));
}

// Whether the next character is ASCII, as cheaply as the source allows.
template <unsigned Source> bool at_ascii(const Cursor &at)
{
    // The UTF-16 branches check for two bytes themselves; the byte-oriented one relies on the
    // caller having at least one left.
    if constexpr (Source == utf16le)
        return at.in_left >= 2 && at.in[0] < 0x80 && at.in[1] == 0;
    else if constexpr (Source == utf16be)
        return at.in_left >= 2 && at.in[1] < 0x80 && at.in[0] == 0;
    else if constexpr (Source == utf8 || byte_source(Source))
        return at.in[0] < 0x80;
    else
        return false;
}

template <unsigned Source, unsigned Target>
size_t convert(const Tables &tables, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    Cursor at{reinterpret_cast<const unsigned char *>(*inbuf), *inbytesleft,
              reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft};
    Status status = ok;

    if constexpr (byte_source(Source) && Target == utf8) {
        const Utf8Table &table = [&]() -> const Utf8Table & {
            if constexpr (Source == charmap_source)
                return *tables.utf8;
            else
                return builtin_utf8<Source>;
        }();
        bool whole = [&] {
            if constexpr (Source == charmap_source) {
                return tables.whole;
            } else {
                constexpr bool builtin_whole = every_byte_has_a_character(builtin_utf8<Source>);
                return builtin_whole;
            }
        }();
        // Blocks of eight bytes while there is room for eight of the longest forms (and the
        // slack bytes each copy writes): no room checks inside, and ASCII words copied whole.
        // A form is copied as four bytes only where what follows writes over its slack: the
        // next form, or the next block's eight bytes or more. The block before the end of the
        // window, and every block of a set with bytes that have no character (which may stop
        // in the middle), write their bytes exactly: nothing is left past the output.
        while (at.in_left >= 8 && at.out_left >= 8 * 4) {
            uint64_t word;
            memcpy(&word, at.in, 8);
            if (!(word & high_bits)) {
                memcpy(at.out, &word, 8);
                at.advance(8, 8);
                continue;
            }
            size_t written = 0;
            if (whole && at.in_left >= 16 && at.out_left >= 8 * 4 + 8 * 3) {
                for (size_t read = 0; read < 8; read++) {
                    const Utf8Form &form = table[at.in[read]];
                    memcpy(at.out + written, form.data(), 4);
                    written += form[3];
                }
                at.advance(8, written);
                continue;
            }
            size_t read = 0;
            for (; read < 8; read++) {
                const Utf8Form &form = table[at.in[read]];
                size_t length = form[3];
                if (length == 0) break;
                // The first byte, the second (or the first again), the last.
                at.out[written] = form[0];
                at.out[written + (length > 1)] = form[length > 1];
                at.out[written + length - 1] = form[length - 1];
                written += length;
            }
            at.advance(read, written);
            if (read < 8) break; // the byte with no character is reported below
        }
        while (at.in_left > 0) {
            const Utf8Form &form = table[at.in[0]];
            size_t length = form[3];
            if (length == 0) {
                status = illegal;
                break;
            }
            if (at.out_left < length) {
                status = too_big;
                break;
            }
            memcpy(at.out, form.data(), length);
            at.advance(1, length);
        }
    } else {
        while (at.in_left > 0) {
            if constexpr ((Source == utf16le || Source == utf16be) && Target == utf8)
                utf16_to_utf8_run<Source == utf16be>(at);
            if constexpr (Source == utf8 && (Target == utf16le || Target == utf16be))
                utf8_to_utf16_run<Target == utf16be>(at);
            if constexpr (Source == utf8 && Target >= ascii && Target <= last_target)
                utf8_to_byte_run<Target>(at);
            if (at.in_left == 0) break;
            if (at_ascii<Source>(at)) {
                copy_ascii_run<Source, Target>(at);
                if (at.in_left == 0) break;
            }
            uint32_t c;
            size_t n, written;
            status = decode<Source>(Input{at.in, at.in_left}, tables.map, c, n);
            if (status != ok) break;
            status = encode<Target>(c, at.out, at.out_left, written);
            if (status != ok) break;
            at.advance(n, written);
        }
    }

    *inbuf = reinterpret_cast<char *>(const_cast<unsigned char *>(at.in));
    *inbytesleft = at.in_left;
    *outbuf = reinterpret_cast<char *>(at.out);
    *outbytesleft = at.out_left;
    if (status != ok) {
        errno = status;
        return static_cast<size_t>(-1);
    }
    return 0;
}

using Loop = size_t (*)(const Tables &, char **, size_t *, char **, size_t *);

// One row of the table: the given source with each target, in id order.
template <unsigned Source, size_t... Targets>
constexpr std::array<Loop, sizeof...(Targets)> loops_from(std::index_sequence<Targets...>)
{
    return {convert<Source, Targets>...};
}

// Twelve sources by nine targets. Both sequences start at 0, so ids serve directly as indexes.
template <size_t... Sources> constexpr auto make_loops(std::index_sequence<Sources...>)
{
    return std::array<std::array<Loop, last_target + 1>, sizeof...(Sources)>{
        loops_from<Sources>(std::make_index_sequence<last_target + 1>{})...};
}

// loops[source][target]; the charmap sources share the last row.
constexpr auto loops = make_loops(std::make_index_sequence<charmap_source + 1>{});

} // namespace

extern "C" {

const int _libiconv_version = 0x010B;

// The descriptor is packed, not allocated. To UTF-8 from ISO-8859-15 gives 5 << 1 | 8 << 8, 0x80A;
// from KOI8-R, charmap 4, it gives 0x40B with bit 0 set. Built-in names are searched before
// charmaps, and a charmap name is not accepted as a target.
iconv_t iconv_open(const char *tocode, const char *fromcode)
{
    int target = find_charset(tocode);
    if (target < 0 || static_cast<unsigned>(target) > last_target)
        return reinterpret_cast<iconv_t>(static_cast<uintptr_t>(-1));
    uintptr_t cd = static_cast<uintptr_t>(target) << 1;
    int source = find_charset(fromcode);
    if (source >= 0) return reinterpret_cast<iconv_t>(cd | static_cast<uintptr_t>(source) << 8);
    source = find_charmap(fromcode);
    if (source >= 0) return reinterpret_cast<iconv_t>(cd | charmap_bit | static_cast<uintptr_t>(source) << 8);
    return reinterpret_cast<iconv_t>(static_cast<uintptr_t>(-1));
}

size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    if (!inbuf || !*inbuf || !inbytesleft || *inbytesleft == 0) return 0;

    auto bits = reinterpret_cast<uintptr_t>(cd);
    uintptr_t target = bits >> 1 & 0x7F;
    uintptr_t source = bits >> 8;
    Tables tables{nullptr, nullptr, false};
    if (target > last_target || (bits & charmap_bit ? source >= charmap_count : source > last_builtin)) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    if (bits & charmap_bit) {
        tables = {charmaps[source].map, &charmap_utf8[source], charmap_whole[source]};
        source = charmap_source;
    }
    return loops[source][target](tables, inbuf, inbytesleft, outbuf, outbytesleft);
}

int iconv_close(iconv_t cd)
{
    // A descriptor owns nothing, so there is nothing to release.
    return 0;
}

} // extern "C"
