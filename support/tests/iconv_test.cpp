// The converter loaded as an application's dynamic loader would, and only called through dlsym:
// it carries the C library's own iconv names, so linking it here would replace them process-wide.
// Python's codecs and ICU's uconv, each run in its own process, are the references.
#include "iconv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "testkit/command.h"

namespace
{

using open_fn = iconv_t (*)(const char *, const char *);
using convert_fn = size_t (*)(iconv_t, char **, size_t *, char **, size_t *);
using close_fn = int (*)(iconv_t);

// The entry points found in the loaded library. They stay null when the library could not be
// opened, so the global environment checks them before a test uses them.
struct Library {
    void *handle = nullptr;
    open_fn open = nullptr;
    convert_fn convert = nullptr;
    close_fn close = nullptr;
    const int *version = nullptr;
};

const Library &lib()
{
    // A function-local static is loaded on first use and once only. The handle is not closed
    // anywhere, so the function pointers remain valid for the whole run.
    static Library library = [] {
        Library l;
        // RTLD_LOCAL keeps the library's iconv names out of the global scope, where they could be
        // picked up by others. RTLD_NOW makes an unresolved symbol fail here rather than in the
        // middle of a test.
        l.handle = dlopen(ICONV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) return l;
        l.open = reinterpret_cast<open_fn>(dlsym(l.handle, "iconv_open"));
        l.convert = reinterpret_cast<convert_fn>(dlsym(l.handle, "iconv"));
        l.close = reinterpret_cast<close_fn>(dlsym(l.handle, "iconv_close"));
        l.version = static_cast<const int *>(dlsym(l.handle, "_libiconv_version"));
        return l;
    }();
    return library;
}

// Every test of this program first checks that it talks to our library, not the C library's
// converter: the library is loaded, its version is ours and its functions lie in its file.
class TalksToOurLibrary : public testing::Environment
{
  public:
    // A fatal failure in a global environment's set-up stops GoogleTest from running the tests, so
    // a wrong converter gives one clear error instead of results about the wrong code.
    void SetUp() override
    {
        const Library &l = lib();
        ASSERT_NE(l.handle, nullptr) << dlerror();
        ASSERT_TRUE(l.open && l.convert && l.close && l.version);
        ASSERT_EQ(*l.version, 0x010B);
        char ours[PATH_MAX], found[PATH_MAX];
        // Both paths are resolved before they are compared, because a symbolic link or a relative
        // name would make the same file look like two.
        ASSERT_NE(realpath(ICONV_LIBRARY, ours), nullptr);
        for (void *fn : {reinterpret_cast<void *>(l.open), reinterpret_cast<void *>(l.convert),
                         reinterpret_cast<void *>(l.close)}) {
            Dl_info info{};
            ASSERT_NE(dladdr(fn, &info), 0);
            ASSERT_NE(realpath(info.dli_fname, found), nullptr);
            ASSERT_STREQ(found, ours);
        }
    }
};
// Initialising this variable registers the environment before the tests are run. GoogleTest takes
// ownership of the object, so it is not deleted here.
testing::Environment *const talks_to_ours = testing::AddGlobalTestEnvironment(new TalksToOurLibrary);

// The failure value is all ones, not null: a null descriptor is a valid one, so an open must be
// compared with this.
const iconv_t failed = reinterpret_cast<iconv_t>(static_cast<uintptr_t>(-1));

// In spite of its name it does not stop the test. A failed open is reported and the failure value
// is returned, and converting with that value ends in EBADF.
iconv_t open_or_die(const char *to, const char *from)
{
    iconv_t cd = lib().open(to, from);
    EXPECT_NE(cd, failed) << from << " -> " << to;
    return cd;
}

// What one conversion call did: consumed is the number of input bytes taken and out holds just the
// bytes produced, also when the call stopped with an error.
struct Result {
    size_t ret;
    int error; // 0 when ret is 0
    size_t consumed;
    std::string out;
};

constexpr unsigned char guard = 0xA5;

// One call with exactly `room` bytes of output; the bytes beyond what it wrote must stay untouched.
Result convert_cd(iconv_t cd, const std::string &input, size_t room)
{
    std::string in = input;
    std::vector<unsigned char> out(room + 16, guard);
    char *in_at = in.data(), *out_at = reinterpret_cast<char *>(out.data());
    size_t in_left = in.size(), out_left = room;
    errno = 0;
    size_t ret = lib().convert(cd, &in_at, &in_left, &out_at, &out_left);
    Result r{ret, ret == 0 ? 0 : errno, in.size() - in_left,
             std::string(reinterpret_cast<char *>(out.data()), room - out_left)};
    EXPECT_EQ(static_cast<size_t>(in_at - in.data()), r.consumed);
    EXPECT_EQ(static_cast<size_t>(out_at - reinterpret_cast<char *>(out.data())), r.out.size());
    // Nor past the output: a caller may keep a terminating zero or its own bytes there.
    for (size_t i = r.out.size(); i < out.size(); i++)
        EXPECT_EQ(out[i], guard) << "wrote past the output at " << i << (i < room ? ", inside the room" : "");
    return r;
}

Result convert(const char *from, const char *to, const std::string &input, size_t room = SIZE_MAX)
{
    // SIZE_MAX stands for "enough room". A character takes at least one byte of input and at most
    // four of output, so four times the input always holds the result; one input byte gets 12
    // bytes of room.
    if (room == SIZE_MAX) room = input.size() * 4 + 8;
    iconv_t cd = open_or_die(to, from);
    Result r = convert_cd(cd, input, room);
    EXPECT_EQ(lib().close(cd), 0);
    return r;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The loop variable is unsigned because a plain char above 0x7F may be negative, and the shift
    // would then index outside the digits.
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string unhex(const std::string &text)
{
    std::string bytes;
    // Works on whole pairs of digits. A lone last character is ignored, so the text "-" gives an
    // empty string.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// Takes ints so that the tables can list bytes above 0x7F without a cast for each one.
std::string b(std::initializer_list<int> bytes)
{
    std::string s;
    for (int v : bytes)
        s += static_cast<char>(v);
    return s;
}

// Standard output of a command that must succeed.
std::string run(const std::string &command)
{
    testkit::CommandResult result = testkit::run_command(command);
    EXPECT_EQ(result.status, 0) << command;
    return result.output;
}

// "NAME token token ..." lines into name -> tokens.
std::map<std::string, std::vector<std::string>> table_lines(const std::string &text)
{
    std::map<std::string, std::vector<std::string>> table;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        // An entry is created only when a token follows the name, so a line with a name alone
        // leaves no trace in the table. The callers' checks on the table's size rely on this.
        while (words >> word)
            table[name].push_back(word);
    }
    return table;
}

// Start of a shell command. Each use appends a subcommand, with its arguments if it has some, and
// parses what the script prints.
const std::string oracle = "python3 " ADDONS_SOURCE_DIR "/support/tests/iconv_oracle.py";

struct TempFile {
    std::string path;
    explicit TempFile(const std::string &bytes)
    {
        // mkstemp writes the final name over the X characters, so the template must be a writable
        // array and the path is copied from it afterwards.
        char name[] = "/tmp/iconv-test-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path = name;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
};

// ICU's conversion of a file, as uconv writes it.
std::string uconv(const char *from, const char *to, const std::string &input, const char *extra = "")
{
    // The file has to outlive the command that reads it; it is removed when this function returns,
    // after the output has been collected.
    TempFile file(input);
    return run(std::string("uconv ") + extra + " -f " + from + " -t " + to + " " + file.path);
}

std::string hex_code_point(uint32_t c)
{
    char text[16];
    // Lower case and without leading zeros, as the code points from the references are written,
    // because the two are compared as text.
    snprintf(text, sizeof text, "%x", c);
    return text;
}

// Code point of one 8-bit byte through our converter, "-" where it has none.
std::string our_code_point(const char *set, unsigned byte)
{
    Result r = convert(set, "UTF-32BE", std::string(1, static_cast<char>(byte)));
    if (r.ret != 0) {
        EXPECT_EQ(r.error, EILSEQ) << set << " " << byte;
        return "-";
    }
    auto u = reinterpret_cast<const unsigned char *>(r.out.data());
    // The first of the four bytes is left out: code points end at 0x10FFFF, so it is zero. The
    // bytes 00 00 20 ac give "20ac".
    return hex_code_point(uint32_t(u[1]) << 16 | u[2] << 8 | u[3]);
}

} // namespace

// Beyond the version and the addresses checked for every test: only our converter composes
// descriptors as plain integers, refuses a charmap target and knows the JIS-0201 name.
TEST(IconvLibrary, FunctionsCalledAreOurs)
{
    const Library &l = lib();
    // The descriptor is a number: the source index from bit 8 up, the target index from bit 1, and
    // bit 0 set when the source is a charmap. UTF-8 to UTF-16LE is therefore 0x502, and KOI8-R to
    // UTF-8 is 0x40B.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l.open("UTF-16LE", "UTF-8")), (5u << 8) | (1u << 1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l.open("UTF-8", "KOI8-R")), (4u << 8) | (5u << 1) | 1u);
    // KOI8-R can be read but not written, so the same name that opens as a source fails as a
    // target.
    EXPECT_EQ(l.open("KOI8-R", "UTF-8"), failed);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l.open("UTF-8", "JIS-0201")), (10u << 8) | (5u << 1));
}

// Its exports are checked with every shipped library's (tests/exports).
TEST(IconvLibrary, BindsItsOwnCallsAtLinkTime)
{
    // Calls inside the library are bound at link time: no dynamic relocation may name one of
    // the interface's functions, or an application's own iconv would capture them.
    std::string relocations = run("objdump -R " ICONV_LIBRARY);
    // The leading space and the newline after iconv bound the name, so that plain iconv is not
    // found inside iconv_open or some longer symbol.
    for (const char *name : {" iconv_open", " iconv\n", " iconv_close"})
        EXPECT_EQ(relocations.find(name), std::string::npos) << name << "\n" << relocations;
}

TEST(IconvOpen, MatchesNamesExactlyIgnoringCase)
{
    // Nothing but case is forgiven: a missing hyphen, a trailing space, an extra letter and an
    // empty name are all refused. Some sets, such as KOI8-R and ISO-8859-11, open as a source but
    // not as a target.
    struct Case {
        const char *to, *from;
        bool opens;
    } cases[] = {
        {"latin1", "utf-8", true},       {"UTF-16BE", "UTF-8", true},     {"utf-32le", "Latin9", true},
        {"WCHAR_T", "us-ascii", true},   {"ISO-8859-15", "koi8-r", true}, {"UTF-8", "windows-874", true},
        {"UTF-8", "LATIN6", true},       {"UTF-8", "TIS-620", true},      {"UTF8", "UTF-8", false},
        {"KOI8-R", "UTF-8", false},      {"ISO-8859-11", "UTF-8", false}, {"JIS-0201", "UTF-8", false},
        {"UTF-8", "ISO-8859-5", false},  {"UTF-8", "UTF-8 ", false},      {"UTF-8", "", false},
        {"UTF-8", "ISO-8859-2X", false},
    };
    for (const auto &c : cases) {
        // An arbitrary value is planted so that a write to errno would show. A failed open reports
        // itself through its return value alone.
        errno = 12345;
        iconv_t cd = lib().open(c.to, c.from);
        EXPECT_EQ(cd != failed, c.opens) << c.from << " -> " << c.to;
        if (!c.opens) {
            EXPECT_EQ(errno, 12345) << "errno is left as it was";
        }
    }
    // Closing the failure value also returns 0, so a result of 0 from close does not prove that
    // the descriptor was valid.
    EXPECT_EQ(lib().close(failed), 0);
}

// The null descriptor is a real one: UTF-16BE to UTF-16BE.
TEST(IconvOpen, DescriptorZeroConverts)
{
    // Both indexes are zero here, so the descriptor equals null. Code that took null for a failed
    // open would reject this working conversion.
    iconv_t cd = lib().open("UTF-16BE", "UTF-16BE");
    EXPECT_EQ(cd, nullptr);
    Result r = convert_cd(cd, b({0x00, 0x41, 0x20, 0xAC}), 16);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(hex(r.out), "004120ac");
}

TEST(IconvConvert, CharactersAndFailures)
{
    // EINVAL means the input ends inside a character, and the tail is left for the next call: "ab"
    // and two bytes of a three-byte form consume 2. EILSEQ stands at the offending character, and
    // E2BIG at the first one that does not fit. U+1F600 shows the pair arithmetic: less 0x10000 it
    // is 0xF600, whose upper ten bits 0x3D give D83D and lower ten 0x200 give DE00.
    struct Case {
        const char *from, *to;
        std::string in;
        size_t room;
        int error; // 0: success
        size_t consumed;
        std::string out; // hex
    } cases[] = {
        {"UTF-8", "ISO-8859-1", b({0xC3, 0xA9}), 8, 0, 2, "e9"},
        {"UTF-8", "ISO-8859-1", b({0xC3, 0xA9}), 0, E2BIG, 0, ""},
        {"UTF-8", "UTF-16LE", b({'a', 'b', 0xE2, 0x82}), 16, EINVAL, 2, "61006200"},
        {"UTF-8", "UTF-16LE", b({0xC0, 0xAF}), 16, EILSEQ, 0, ""},
        {"UTF-8", "UTF-16LE", b({0xED, 0xA0, 0x80}), 16, EILSEQ, 0, ""},
        {"UTF-8", "UTF-16LE", b({0xEF, 0xBF, 0xBF}), 16, EILSEQ, 0, ""},
        {"UTF-8", "UTF-16LE", b({'x', 0x80}), 16, EILSEQ, 1, "7800"},
        {"UTF-8", "UTF-16BE", b({0xF0, 0x9F, 0x98, 0x80}), 16, 0, 4, "d83dde00"},
        {"UTF-8", "UTF-16LE", b({0xF0, 0x9F, 0x98, 0x80}), 16, 0, 4, "3dd800de"},
        {"UTF-32BE", "UTF-8", b({0, 0, 0, 0x41}), 16, 0, 4, "41"},
        {"ISO-8859-15", "UTF-8", b({0xA4}), 16, 0, 1, "e282ac"},
        {"UTF-8", "ISO-8859-15", b({0xC2, 0xA4}), 16, EILSEQ, 0, ""},
        {"UTF-8", "ISO-8859-15", b({0xE2, 0x82, 0xAC}), 16, 0, 3, "a4"},
        {"WINDOWS-1250", "UTF-8", b({0x81}), 16, EILSEQ, 0, ""},
        {"JIS-0201", "UTF-8", b({0xB1}), 16, 0, 1, "efbdb1"},
        {"JIS-0201", "UTF-8", b({0xE0}), 16, EILSEQ, 0, ""},
        // Characters before a failure stay converted; the buffers stand at the failing one.
        {"UTF-8", "ISO-8859-1",
         "ab\xE2\x82\xAC"
         "c",
         16, EILSEQ, 2, "6162"},
        {"UTF-8", "ASCII", "ok\xC3\xA9", 16, EILSEQ, 2, "6f6b"},
        {"UTF-8", "UTF-8", "abcdefghij", 4, E2BIG, 4, "61626364"},
        {"UTF-16LE", "UTF-8", b({0x41, 0x00, 0x42}), 16, EINVAL, 2, "41"},
        {"UTF-32LE", "UTF-8", b({0x41, 0, 0, 0, 0x42, 0}), 16, EINVAL, 4, "41"},
        {"UTF-32BE", "UTF-8", b({0, 0x11, 0, 0}), 16, EILSEQ, 0, ""},
        {"UTF-32BE", "UTF-8", b({0, 0, 0xD8, 0}), 16, EILSEQ, 0, ""},
        {"WCHAR_T", "UTF-8", b({0xAC, 0x20, 0, 0}), 16, 0, 4, "e282ac"},
        {"UTF-8", "WCHAR_T", b({0xE2, 0x82, 0xAC}), 16, 0, 3, "ac200000"},
        {"KOI8-R", "UTF-16BE", b({0x80, 0xC1}), 16, 0, 2, "25000430"},
        {"ISO-8859-15", "ISO-8859-1", b({0xA6}), 16, EILSEQ, 0, ""},
        {"UTF-8", "ISO-8859-15", b({0xC5, 0xB8, 0xC3, 0xBF}), 16, 0, 4, "beff"},
        {"US-ASCII", "UTF-8", b({'a', 0x80}), 16, EILSEQ, 1, "61"},
    };
    for (const auto &c : cases) {
        Result r = convert(c.from, c.to, c.in, c.room);
        std::string what = std::string(c.from) + " -> " + c.to + " " + hex(c.in);
        // An error still leaves useful results, so the consumed count and the output are compared
        // for failing cases too.
        EXPECT_EQ(r.ret, c.error ? static_cast<size_t>(-1) : 0u) << what;
        EXPECT_EQ(r.error, c.error) << what;
        EXPECT_EQ(r.consumed, c.consumed) << what;
        EXPECT_EQ(hex(r.out), c.out) << what;
    }
}

// Where the converter differs on purpose from both references.
TEST(IconvConvert, KeepsItsOwnRulesWhereTheReferencesDiffer)
{
    // Length is checked before content: 0xE2 announces three bytes and only two are there, so the
    // answer is EINVAL although 0x41 could not continue it. The Thai rule adds 0x0D60 to the byte:
    // 0xDB becomes U+0E3B, which is e0 b8 bb in UTF-8.
    struct Case {
        const char *what, *from;
        std::string in;
        int error;
        size_t consumed;
        std::string out; // hex, UTF-8
    } cases[] = {
        {"a cut-off sequence is incomplete whatever its bytes", "UTF-8", b({'a', 0xE2, 0x41}), EINVAL, 1,
         "61"},
        {"a 5-byte lead with its bytes is illegal", "UTF-8", b({0xF8, 0x88, 0x80, 0x80, 0x80}), EILSEQ, 0,
         ""},
        {"a 6-byte lead without its bytes is incomplete", "UTF-8", b({0xFC, 0x84}), EINVAL, 0, ""},
        {"U+FFFE is refused", "UTF-8", b({0xEF, 0xBF, 0xBE}), EILSEQ, 0, ""},
        {"U+FFFD is a character", "UTF-8", b({0xEF, 0xBF, 0xBD}), 0, 3, "efbfbd"},
        {"the Thai offset rule fills 0xDB", "TIS-620", b({0xDB}), 0, 1, "e0b8bb"},
        {"the Thai offset rule fills 0xFF", "ISO-8859-11", b({0xFF}), 0, 1, "e0b99f"},
        {"JIS-0201 keeps ASCII below 0x80", "JIS-0201", b({0x5C, 0x7E}), 0, 2, "5c7e"},
        {"JIS-0201 0x80-0xA0 stand for themselves", "JIS-0201", b({0x80, 0xA0}), 0, 2, "c280c2a0"},
    };
    for (const auto &c : cases) {
        Result r = convert(c.from, "UTF-8", c.in);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.consumed, c.consumed) << c.what;
        EXPECT_EQ(hex(r.out), c.out) << c.what;
    }
}

// What the UTF-16 encoder writes above U+FFFF reads back as one character; lone halves do not.
TEST(IconvConvert, Utf16SurrogatePairsDecodeToOneCharacter)
{
    // A high half must be followed by a low one. Followed by something else it is illegal, but at
    // the end of the input it is merely incomplete, since the low half may come with the next
    // call. A low half with no high one before it is illegal at once.
    struct Case {
        const char *from;
        std::string in;
        int error;
        size_t consumed;
        std::string out;
    } cases[] = {
        {"UTF-16BE", b({0xD8, 0x3D, 0xDE, 0x00}), 0, 4, "f09f9880"},
        {"UTF-16LE", b({0x3D, 0xD8, 0x00, 0xDE}), 0, 4, "f09f9880"},
        {"UTF-16BE", b({0xDB, 0xFF, 0xDF, 0xFF}), 0, 4, "f48fbfbf"},
        {"UTF-16BE", b({0x00, 0x41, 0xDC, 0x00}), EILSEQ, 2, "41"},
        {"UTF-16BE", b({0xD8, 0x3D, 0x00, 0x41}), EILSEQ, 0, ""},
        {"UTF-16BE", b({0xD8, 0x3D, 0xD8, 0x3D}), EILSEQ, 0, ""},
        {"UTF-16BE", b({0x00, 0x41, 0xD8, 0x3D}), EINVAL, 2, "41"},
        {"UTF-16LE", b({0x3D, 0xD8, 0x00}), EINVAL, 0, ""},
    };
    for (const auto &c : cases) {
        Result r = convert(c.from, "UTF-8", c.in);
        EXPECT_EQ(r.error, c.error) << hex(c.in);
        EXPECT_EQ(r.consumed, c.consumed) << hex(c.in);
        EXPECT_EQ(hex(r.out), c.out) << hex(c.in);
    }
}

TEST(IconvConvert, NeverWritesPastTheRoom)
{
    const std::string text = "z" + b({0xF0, 0x9F, 0x98, 0x80}); // z, then U+1F600
    struct Case {
        const char *to;
        size_t z_size, grin_size;
    } targets[] = {{"UTF-8", 1, 4},    {"UTF-16BE", 2, 4}, {"UTF-16LE", 2, 4},
                   {"UTF-32BE", 4, 4}, {"UTF-32LE", 4, 4}, {"WCHAR_T", 4, 4}};
    for (const auto &t : targets) {
        // The room always holds z but stays at least one byte short of the second character. That
        // character must be left out whole: one input byte is consumed and no partial output
        // appears. UTF-8 is tried with 1 to 4 bytes, and 5 are needed.
        for (size_t room = 0; room < t.grin_size; room++) {
            Result r = convert("UTF-8", t.to, text, t.z_size + room);
            EXPECT_EQ(r.error, E2BIG) << t.to << " room " << room;
            EXPECT_EQ(r.consumed, 1u) << t.to << " room " << room;
            EXPECT_EQ(r.out.size(), t.z_size) << t.to << " room " << room;
        }
        Result whole = convert("UTF-8", t.to, text, t.z_size + t.grin_size);
        EXPECT_EQ(whole.error, 0) << t.to;
        EXPECT_EQ(whole.consumed, text.size()) << t.to;
    }
    // The single-byte sources have to respect the room as well: é takes two bytes in UTF-8, as
    // does a Cyrillic letter in UTF-16, and one is offered.
    EXPECT_EQ(convert("ISO-8859-1", "UTF-8", b({0xE9}), 1).error, E2BIG);
    EXPECT_EQ(convert("KOI8-R", "UTF-16LE", b({0xC1}), 1).error, E2BIG);
}

TEST(IconvConvert, RefusesForeignDescriptors)
{
    std::string in = "abc";
    // A descriptor is an integer made of indexes, so each index has to be checked before a table
    // is used. JIS-0201 has source index 10, which puts 11 just past it. A refused descriptor
    // gives EBADF and consumes nothing.
    struct Case {
        const char *what;
        uintptr_t cd;
    } cases[] = {
        {"the failure value", static_cast<uintptr_t>(-1)},
        {"a target that is not one", (5u << 8) | (9u << 1)},
        {"a source beyond the built-in sets", (11u << 8) | (5u << 1)},
        {"a charmap index beyond the table", (7u << 8) | (5u << 1) | 1u},
    };
    for (const auto &c : cases) {
        Result r = convert_cd(reinterpret_cast<iconv_t>(c.cd), in, 16);
        EXPECT_EQ(r.ret, static_cast<size_t>(-1)) << c.what;
        EXPECT_EQ(r.error, EBADF) << c.what;
        EXPECT_EQ(r.consumed, 0u) << c.what;
    }
}

TEST(IconvConvert, NoInputChangesNothing)
{
    iconv_t cd = open_or_die("UTF-8", "ISO-8859-1");
    char out[8], *out_at = out;
    // A count of 5 goes with the null pointers below, so they must be noticed before the count is
    // believed.
    size_t out_left = sizeof out, in_left = 5;
    char *null_in = nullptr;
    EXPECT_EQ(lib().convert(cd, nullptr, &in_left, &out_at, &out_left), 0u);
    EXPECT_EQ(lib().convert(cd, &null_in, &in_left, &out_at, &out_left), 0u);
    char text[] = "abc", *in_at = text;
    // Here the pointer is good and the count is zero. The call succeeds, and neither the pointers
    // nor the output room may move.
    in_left = 0;
    EXPECT_EQ(lib().convert(cd, &in_at, &in_left, &out_at, &out_left), 0u);
    EXPECT_EQ(in_at, text);
    EXPECT_EQ(out_at, out);
    EXPECT_EQ(out_left, sizeof out);
}

// Turns a comma-separated list such as "0,1,4" into byte offsets. std::stoul throws on an item
// that is not a number, so a malformed list ends the test.
std::vector<size_t> offsets(const std::string &list)
{
    std::vector<size_t> at;
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ','))
        at.push_back(std::stoul(item));
    return at;
}

// Every lead byte with every second byte (and a few third ones), through the general decoder
// (into UTF-32BE) and the UTF-16 fast path, against Python: the characters before the first
// error, and where it stops. U+FFFE and U+FFFF, which Python accepts, are refused (pinned above).
TEST(IconvOracle, EveryUtf8StartMatchesPython)
{
    // The script prints one line for each combination, in the order of the three loops below: 128
    // leads, 256 second bytes and 4 third bytes make 131072 lines. Changing a loop here means
    // changing the script too, or the lines no longer match their input.
    std::istringstream lines(run(oracle + " utf8-starts"));
    // 0x41 cannot continue a sequence; 0x80 and 0xBF are the ends of the range that can, with 0xA0
    // between them.
    const int third_bytes[] = {0x41, 0x80, 0xA0, 0xBF};
    iconv_t to_utf32 = open_or_die("UTF-32BE", "UTF-8"), to_utf16 = open_or_die("UTF-16LE", "UTF-8");
    for (int lead = 0x80; lead <= 0xFF; lead++) {
        for (int second = 0; second <= 0xFF; second++) {
            for (int third : third_bytes) {
                std::string line, utf32, utf16, stop;
                ASSERT_TRUE(std::getline(lines, line));
                std::istringstream words(line);
                words >> utf32 >> utf16 >> stop;
                // Three more letters make the input six bytes long, so even a six-byte lead has
                // its full length. A bad sequence is then EILSEQ and not EINVAL.
                std::string input = b({lead, second, third}) + "xyz";
                // The script gives the byte offset of the first error, or "end" when the whole
                // input converts.
                size_t stops_at = stop == "end" ? input.size() : std::stoul(stop);
                // EF BF BE and EF BF BF are the two code points the converter refuses, so Python's
                // answer is replaced by no output and a stop at 0.
                if (lead == 0xEF && second == 0xBF && (third == 0xBE || third == 0xBF)) {
                    utf32 = utf16 = "-";
                    stops_at = 0;
                }
                // The same input goes through both descriptors, and they must stop at the same
                // byte although they run through different decoding paths.
                for (auto [cd, want] : {std::pair{to_utf32, utf32}, std::pair{to_utf16, utf16}}) {
                    Result r = convert_cd(cd, input, 64);
                    std::string what = hex(input) + (cd == to_utf32 ? " to UTF-32BE" : " to UTF-16LE");
                    ASSERT_EQ(r.consumed, stops_at) << what;
                    ASSERT_EQ(r.error, stops_at == input.size() ? 0 : EILSEQ) << what;
                    ASSERT_EQ(r.out.empty() ? "-" : hex(r.out), want) << what;
                }
            }
        }
    }
}

// Realistic texts (long ASCII runs between runs of other characters) through every fast path:
// the whole text against Python, then the output room cut at every byte, the input cut at every
// byte, and a bad sequence put before every character. Each time the buffers must stop exactly
// at a character's start, with what comes before it converted.
TEST(IconvOracle, LongTextsStopAtTheExactCharacter)
{
    // Illegal whatever the target.
    // clang-format off
    const std::vector<std::string> bad_utf8 = {
        "\xFF", "\x80", "\xBF",                                  // no sequence starts with these
        "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x8F\xBF\xBF", // overlong forms
        "\xED\xA0\x80", "\xEF\xBF\xBF",                         // a surrogate, U+FFFF
        "\xC3\x41", "\xF8\x88\x80\x80\x80",                     // a lead before ASCII, five bytes
    };
    // clang-format on
    const std::map<std::string, std::vector<std::string>> bad_input = {{"UTF-8", bad_utf8},
                                                                       {"UTF-16LE", {b({0x00, 0xDC})}},
                                                                       {"UTF-16BE", {b({0xDC, 0x00})}},
                                                                       {"WINDOWS-874", {"\xDB"}},
                                                                       {"US-ASCII", {"\x80"}}};
    // Characters the target cannot hold, written in the source's form.
    const std::map<std::pair<std::string, std::string>, std::vector<std::string>> unmappable = {
        {{"UTF-8", "ISO-8859-1"}, {"\xE2\x82\xAC", "\xC4\x80", "\xF0\x9F\x99\x82"}},
        {{"UTF-16LE", "ISO-8859-1"}, {b({0xAC, 0x20})}},
        {{"UTF-8", "ISO-8859-15"}, {"\xC2\xA4", "\xC2\xBD", "\xC5\x90"}},
        {{"UTF-8", "US-ASCII"}, {"\xC3\xA9", "\xC2\x80"}}};

    std::istringstream lines(run(oracle + " samples"));
    std::string line;
    int samples = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string from, to, in_hex, out_hex, in_list, out_list;
        words >> from >> to >> in_hex >> out_hex >> in_list >> out_list;
        const std::string input = unhex(in_hex), expected = unhex(out_hex);
        const std::vector<size_t> in_at = offsets(in_list), out_at = offsets(out_list);
        ASSERT_EQ(in_at.size(), out_at.size());
        samples++;
        const std::string what = from + " -> " + to;
        SCOPED_TRACE(what);
        iconv_t cd = open_or_die(to.c_str(), from.c_str());

        Result whole = convert_cd(cd, input, expected.size());
        EXPECT_EQ(whole.ret, 0u) << what;
        EXPECT_TRUE(whole.out == expected) << what;

        size_t fits = 0; // characters that fit in the room
        for (size_t room = 0; room < expected.size(); room++) {
            while (fits + 1 < out_at.size() && out_at[fits + 1] <= room)
                fits++;
            Result r = convert_cd(cd, input, room);
            ASSERT_EQ(r.error, E2BIG) << what << " room " << room;
            ASSERT_EQ(r.consumed, in_at[fits]) << what << " room " << room;
            ASSERT_TRUE(r.out == expected.substr(0, out_at[fits])) << what << " room " << room;
        }

        size_t whole_characters = 0; // characters wholly inside the cut input
        for (size_t cut = 1; cut < input.size(); cut++) {
            while (in_at[whole_characters + 1] <= cut)
                whole_characters++;
            bool mid_character = in_at[whole_characters] != cut;
            Result r = convert_cd(cd, input.substr(0, cut), expected.size());
            ASSERT_EQ(r.error, mid_character ? EINVAL : 0) << what << " cut at " << cut;
            ASSERT_EQ(r.consumed, in_at[whole_characters]) << what << " cut at " << cut;
            ASSERT_TRUE(r.out == expected.substr(0, out_at[whole_characters])) << what << " cut at " << cut;
        }

        std::vector<std::string> wrong;
        if (bad_input.count(from)) wrong = bad_input.at(from);
        if (unmappable.count({from, to}))
            wrong.insert(wrong.end(), unmappable.at({from, to}).begin(), unmappable.at({from, to}).end());
        for (const std::string &bad : wrong) {
            for (size_t i = 0; i + 1 < in_at.size(); i++) {
                std::string spoiled = input.substr(0, in_at[i]) + bad + input.substr(in_at[i]);
                Result r = convert_cd(cd, spoiled, expected.size() + 8);
                ASSERT_EQ(r.error, EILSEQ) << what << " " << hex(bad) << " at " << in_at[i];
                ASSERT_EQ(r.consumed, in_at[i]) << what << " " << hex(bad) << " at " << in_at[i];
                ASSERT_TRUE(r.out == expected.substr(0, out_at[i]))
                    << what << " " << hex(bad) << " at " << in_at[i];
            }
        }
    }
    EXPECT_EQ(samples, 20);
}

// Every byte 0x80-0xFF of every 8-bit set against Python's codecs.
TEST(IconvOracle, EveryHighByteMatchesPython)
{
    auto expected = table_lines(run(oracle + " sweep"));
    ASSERT_EQ(expected.size(), 13u);
    for (auto &[set, entries] : expected) {
        ASSERT_EQ(entries.size(), 128u) << set;
        for (unsigned byte = 0x80; byte <= 0xFF; byte++) {
            // An entry is "codepoint:utf8", or "-" for a byte without a mapping. The list starts
            // at 0x80, so byte 0xA4 is entry 0x24.
            std::string entry = entries[byte - 0x80];
            // For "-" no colon is found, and the substring then runs to the end and gives "-"
            // again, the same mark our_code_point returns.
            std::string code_point = entry.substr(0, entry.find(':'));
            std::string utf8 = entry == "-" ? "-" : entry.substr(entry.find(':') + 1);
            bool pinned = false;
            // Python leaves some Thai bytes empty where the converter applies its offset, so the
            // expected value is computed instead: 0xDB + 0x0D60 = 0xe3b.
            if ((set == "TIS-620" || set == "ISO-8859-11") && entry == "-") {
                code_point = hex_code_point(byte + 0x0D60); // the offset rule, pinned above
                pinned = true;
            }
            // Up to 0xA0 the converter passes the byte through as its own code point, so the
            // reference's entry is not used.
            if (set == "JIS-0201" && byte <= 0xA0) {
                code_point = hex_code_point(byte);
                pinned = true;
            }
            EXPECT_EQ(our_code_point(set.c_str(), byte), code_point) << set << " byte " << std::hex << byte;
            // Into UTF-8 the 8-bit sets take their own table path: it must agree too.
            Result r = convert(set.c_str(), "UTF-8", std::string(1, static_cast<char>(byte)));
            // The UTF-8 column comes from Python, so it says nothing about the bytes for which the
            // expected value was replaced above.
            if (!pinned) {
                EXPECT_EQ(r.ret == 0 ? hex(r.out) : "-", utf8) << set << " byte " << std::hex << byte;
            }
        }
    }
}

// The same sweep against ICU. Its Windows tables fill the bytes that the published mappings
// leave empty (with C1 controls or private-use characters); there the empty stays ours.
TEST(IconvOracle, EveryHighByteMatchesIcu)
{
    // The second name is the one uconv knows. JIS-0201 is compared with the single bytes of
    // Shift_JIS, which is why much of its range is left out further down.
    struct Set {
        const char *ours, *icu;
    } sets[] = {
        {"ISO-8859-1", "ISO-8859-1"},   {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-2", "ISO-8859-2"},
        {"ISO-8859-10", "ISO-8859-10"}, {"WINDOWS-874", "windows-874"}, {"WINDOWS-1250", "windows-1250"},
        {"KOI8-R", "KOI8-R"},           {"ISO-8859-11", "ISO-8859-11"}, {"JIS-0201", "Shift_JIS"},
        {"US-ASCII", "US-ASCII"},
    };
    std::string lines;
    // A newline after each byte marks where its result ends, because a byte that ICU cannot map
    // comes out as several characters.
    for (unsigned byte = 0x80; byte <= 0xFF; byte++)
        lines += std::string(1, static_cast<char>(byte)) + "\n";
    for (const auto &s : sets) {
        std::string utf32 = uconv(s.icu, "UTF-32BE", lines, "--from-callback escape-icu");
        // One entry per byte: a code point, or ICU's "%X.." escape for a byte it cannot map.
        std::vector<std::string> icu;
        std::string entry;
        for (size_t i = 0; i + 3 < utf32.size(); i += 4) {
            auto u = reinterpret_cast<const unsigned char *>(utf32.data() + i);
            uint32_t c = uint32_t(u[0]) << 24 | u[1] << 16 | u[2] << 8 | u[3];
            if (c == '\n') {
                icu.push_back(entry);
                entry.clear();
                continue;
            }
            // Characters of one entry are joined by commas. A mapped byte gives a single number,
            // while an escape such as %X81 gives four, so a comma is enough to tell them apart.
            char text[16];
            snprintf(text, sizeof text, entry.empty() ? "%x" : ",%x", c);
            entry += text;
        }
        ASSERT_EQ(icu.size(), 128u) << s.ours;
        for (unsigned byte = 0x80; byte <= 0xFF; byte++) {
            std::string ours = our_code_point(s.ours, byte), theirs = icu[byte - 0x80];
            bool icu_has_none = theirs.find(',') != std::string::npos; // an escape is several characters
            if (std::string(s.ours) == "JIS-0201" && (byte <= 0xA0 || byte >= 0xE0))
                continue; // outside the katakana ICU's Shift_JIS single bytes stand for other things
            if (std::string(s.ours) == "ISO-8859-11" && icu_has_none) {
                EXPECT_EQ(ours, hex_code_point(byte + 0x0D60))
                    << "the Thai offset rule, byte " << std::hex << byte;
                continue;
            }
            // Where only ICU has a mapping, it may be nothing but filler: a C1 control from 0x80
            // to 0x9F or a private-use character from U+E000 to U+F8FF. A real character there
            // means that our table lacks an entry.
            if (ours == "-" && !icu_has_none) {
                uint32_t c = std::stoul(theirs, nullptr, 16);
                EXPECT_TRUE((c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF))
                    << s.ours << " byte " << std::hex << byte << " ICU " << theirs;
                continue;
            }
            EXPECT_EQ(ours, icu_has_none ? "-" : theirs) << s.ours << " byte " << std::hex << byte;
        }
    }
}

// Every code point up to U+2FFF into each 8-bit target against Python's encoders.
TEST(IconvOracle, EightBitTargetsMatchPython)
{
    constexpr uint32_t last = 0x2FFF;
    auto expected = table_lines(run(oracle + " encode 0 " + std::to_string(last)));
    ASSERT_EQ(expected.size(), 3u);
    // From UTF-8 too, whose two-byte forms have a path of their own into these sets.
    auto utf8_of = [](uint32_t c) {
        if (c < 0x80) return b({int(c)});
        if (c < 0x800) return b({int(0xC0 | c >> 6), int(0x80 | (c & 0x3F))});
        return b({int(0xE0 | c >> 12), int(0x80 | (c >> 6 & 0x3F)), int(0x80 | (c & 0x3F))});
    };
    for (auto &[set, bytes] : expected) {
        ASSERT_EQ(bytes.size(), last + 1) << set;
        iconv_t from_utf32 = open_or_die(set.c_str(), "UTF-32BE");
        iconv_t from_utf8 = open_or_die(set.c_str(), "UTF-8");
        for (uint32_t c = 0; c <= last; c++) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            for (auto [cd, input] :
                 {std::pair{from_utf32, b({0, int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF)})},
                  std::pair{from_utf8, utf8_of(c)}}) {
                Result r = convert_cd(cd, input, 4);
                std::string ours = r.ret == 0 ? hex(r.out) : "-";
                if (ours.size() == 2 && ours[0] == '0') ours = ours.substr(1);
                EXPECT_EQ(ours, bytes[c]) << set << " U+" << std::hex << c << " from " << hex(input);
                if (r.ret != 0) {
                    EXPECT_EQ(r.error, EILSEQ);
                }
            }
        }
        // Two-byte forms inside ASCII text, at every place in an eight-byte word and across
        // the end of one, where the word-at-a-time path takes them.
        const std::string text = "Configuration saved";
        for (uint32_t c = 0x80; c < 0x180; c++) {
            for (size_t at = 0; at < 10; at++) {
                std::string prefix = text.substr(0, at), suffix = text.substr(at);
                Result r = convert_cd(from_utf8, prefix + utf8_of(c) + suffix, 64);
                std::string what = set + " U+" + hex_code_point(c) + " after " + std::to_string(at);
                if (bytes[c] == "-") {
                    EXPECT_EQ(r.error, EILSEQ) << what;
                    EXPECT_EQ(r.consumed, at) << what;
                    EXPECT_TRUE(r.out == prefix) << what;
                } else {
                    EXPECT_EQ(r.error, 0) << what;
                    std::string byte(1, static_cast<char>(std::stoi(bytes[c], nullptr, 16)));
                    EXPECT_TRUE(r.out == prefix + byte + suffix) << what;
                }
            }
        }
    }
}

// Random text through every Unicode form and back, checked against both references.
TEST(IconvOracle, RandomTextRoundTrips)
{
    // Fixed seeds keep a failure reproducible, and the seed is named in the messages.
    for (int seed : {1, 2, 3}) {
        auto forms = table_lines(run(oracle + " random " + std::to_string(seed) + " 4000"));
        ASSERT_EQ(forms.size(), 5u);
        const std::string utf8 = unhex(forms["UTF-8"][0]);
        // Filled from the script's output, not from our own conversions, so that a mistake made
        // alike in both directions cannot cancel itself out.
        std::map<std::string, std::string> expected;
        for (auto &[name, text] : forms)
            expected[name] = unhex(text[0]);
        // The script does not print WCHAR_T. Its bytes are the UTF-32 form in the machine's own
        // order, so the expected text is copied from that one.
        expected["WCHAR_T"] = expected[__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "UTF-32BE" : "UTF-32LE"];

        for (auto &[name, want] : expected) {
            Result there = convert("UTF-8", name.c_str(), utf8);
            ASSERT_EQ(there.error, 0) << name << " seed " << seed;
            EXPECT_EQ(there.consumed, utf8.size());
            EXPECT_TRUE(there.out == want) << "UTF-8 -> " << name << " seed " << seed;
            // The way back starts from the reference's bytes, which tests the decoder even if our
            // encoder had produced something else.
            Result back = convert(name.c_str(), "UTF-8", want);
            ASSERT_EQ(back.error, 0) << name << " seed " << seed;
            EXPECT_TRUE(back.out == utf8) << name << " -> UTF-8 seed " << seed;
            // ICU is asked only about the forms with a fixed byte order. UTF-8 would be an
            // identity conversion, and WCHAR_T has the bytes of one of the UTF-32 forms.
            if (name != "WCHAR_T" && name != "UTF-8") {
                EXPECT_TRUE(uconv("UTF-8", name.c_str(), utf8) == there.out) << "ICU UTF-8 -> " << name;
            }
        }
    }
}
