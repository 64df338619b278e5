// The fuzz input of the card-module target: a path number, eight parameter bytes, then the
// card's answers in the order they are asked for, each SW1 SW2, a two-byte length and data.
#ifndef CARDMODS_TESTS_FUZZ_ANSWERS_H
#define CARDMODS_TESTS_FUZZ_ANSWERS_H

#include <cstddef>
#include <cstdint>

#include "sim-crypto.h"

namespace cardfuzz
{

struct answer_stream {
    const uint8_t *p = nullptr;
    size_t n = 0;

    // The next answer: its data and status, or false when the input is used up.
    bool next(sim::bytes &data, uint16_t &sw)
    {
        if (n < 4) return false;
        sw = static_cast<uint16_t>(p[0] << 8 | p[1]);
        size_t len = static_cast<size_t>(p[2]) << 8 | p[3];
        p += 4, n -= 4;
        if (len > n) len = n;
        data.assign(p, p + len);
        p += len, n -= len;
        return true;
    }
};

inline void put_answer(sim::bytes &out, const uint8_t *data, size_t len, uint16_t sw)
{
    out.insert(out.end(), {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw),
                           static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
    out.insert(out.end(), data, data + len);
}

} // namespace cardfuzz

#endif
