// Reads a fuzz target's input front to back: past its end a byte reads as 0 and a run of bytes
// as what is left, so a target never needs to check the length before it takes a choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace testkit
{

struct FuzzInput {
    const uint8_t *p;
    size_t n;

    bool empty() const { return n == 0; }
    uint8_t byte()
    {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
    std::string bytes(size_t len)
    {
        len = len < n ? len : n;
        std::string s(reinterpret_cast<const char *>(p), len);
        p += len;
        n -= len;
        return s;
    }
    std::string rest() { return bytes(n); }
    // A value of T from its next sizeof(T) bytes, zeros past the end.
    template <typename T> T raw()
    {
        unsigned char buf[sizeof(T)] = {};
        for (unsigned char &b : buf)
            b = byte();
        T value;
        memcpy(&value, buf, sizeof(T));
        return value;
    }
};

} // namespace testkit
