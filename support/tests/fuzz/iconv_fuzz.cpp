// Any pair of names and any bytes through the converter. What one call makes of the input (the
// output, where it stops and why) must be what the same input gives fed in small windows with
// little room, as a stream is converted. The converter is opened with dlopen, as in its tests,
// so that its iconv names cannot displace the C library's in this process.
#include "iconv.h"

#include "testkit/fuzz_check.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace
{

using open_fn = iconv_t (*)(const char *, const char *);
using convert_fn = size_t (*)(iconv_t, char **, size_t *, char **, size_t *);
open_fn our_open;
convert_fn our_convert;

const char *const names[] = {
    "UTF-8",        "WCHAR_T",  "UTF-16BE",   "UTF-16LE",   "UTF-32BE",    "UTF-32LE",
    "ASCII",        "US-ASCII", "ISO-8859-1", "LATIN1",     "ISO-8859-15", "LATIN9",
    "ISO-8859-11",  "TIS-620",  "JIS-0201",   "ISO-8859-2", "ISO-8859-10", "WINDOWS-874",
    "WINDOWS-1250", "KOI8-R",   "LATIN2",     "LATIN6",
};
constexpr size_t name_count = sizeof names / sizeof names[0];

// A name chosen by one byte (in either case), or one taken from the input itself.
bool take_name(const uint8_t *&data, size_t &size, std::string &name)
{
    if (size == 0) return false;
    uint8_t pick = *data++;
    size--;
    if (pick < 0xF0) {
        name = names[pick % name_count];
        if (pick & 0x80)
            for (char &ch : name)
                ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        return true;
    }
    name.clear();
    while (size > 0 && *data != 0 && name.size() < 24) {
        name += static_cast<char>(*data++);
        size--;
    }
    if (size > 0) {
        data++;
        size--;
    }
    return true;
}

struct Result {
    std::string out;
    size_t stop; // bytes of input converted
    int error;   // 0, EILSEQ or EINVAL
};

Result whole(iconv_t cd, const uint8_t *in, size_t size)
{
    std::string out(4 * size + 16, '\0');
    char *in_at = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *out_at = out.data();
    size_t in_left = size, out_left = out.size();
    errno = 0;
    size_t ret = our_convert(cd, &in_at, &in_left, &out_at, &out_left);
    int error = ret == static_cast<size_t>(-1) ? errno : 0;
    FUZZ_CHECK(ret == 0 || ret == static_cast<size_t>(-1));
    FUZZ_CHECK(error == 0 || error == EILSEQ || error == EINVAL); // four bytes out per byte in always fit
    FUZZ_CHECK(in_left <= size && out_left <= out.size());
    FUZZ_CHECK(in_at == reinterpret_cast<const char *>(in) + (size - in_left));
    FUZZ_CHECK(out_at == out.data() + (out.size() - out_left));
    if (error == 0) {
        FUZZ_CHECK(in_left == 0);
    }
    out.resize(out.size() - out_left);
    return {out, size - in_left, error};
}

Result windowed(iconv_t cd, const uint8_t *in, size_t size, size_t in_window, size_t room)
{
    Result r{std::string(), 0, 0};
    size_t end = in_window < size ? in_window : size;
    for (;;) {
        char buf[32];
        char *in_at = reinterpret_cast<char *>(const_cast<uint8_t *>(in)) + r.stop, *out_at = buf;
        size_t in_left = end - r.stop, out_left = room;
        errno = 0;
        size_t ret = our_convert(cd, &in_at, &in_left, &out_at, &out_left);
        int error = ret == static_cast<size_t>(-1) ? errno : 0;
        size_t read = end - r.stop - in_left;
        r.out.append(buf, room - out_left);
        r.stop += read;
        if (error == E2BIG) {
            // Four bytes of room hold any character.
            FUZZ_CHECK(read > 0 || room - out_left > 0);
            continue;
        }
        if (error == EILSEQ) {
            r.error = EILSEQ;
            return r;
        }
        FUZZ_CHECK(error == 0 || error == EINVAL);
        if (end == size) {
            r.error = error;
            return r;
        }
        // More input, as the next piece of a stream arrives; the incomplete tail is kept.
        end = end + in_window < size ? end + in_window : size;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    void *handle = dlopen(ICONV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "%s\n", dlerror());
        abort();
    }
    our_open = reinterpret_cast<open_fn>(dlsym(handle, "iconv_open"));
    our_convert = reinterpret_cast<convert_fn>(dlsym(handle, "iconv"));
    FUZZ_CHECK(our_open && our_convert);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string to, from;
    if (!take_name(data, size, to) || !take_name(data, size, from) || size == 0) return 0;
    size_t in_window = 1 + data[0] % 8, room = 4 + (data[0] >> 3) % 16;
    data++;
    size--;
    iconv_t cd = our_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(static_cast<uintptr_t>(-1))) return 0;

    Result one = whole(cd, data, size);
    Result pieces = windowed(cd, data, size, in_window, room);
    FUZZ_CHECK(one.stop == pieces.stop);
    FUZZ_CHECK(one.error == pieces.error);
    FUZZ_CHECK(one.out == pieces.out);
    return 0;
}
