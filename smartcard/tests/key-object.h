// A private-key object as an application hands it to a personalisation table: the object,
// its key information and, for EC keys, a copy of the curve's DER, released with it.
#ifndef CARDMODS_TESTS_KEY_OBJECT_H
#define CARDMODS_TESTS_KEY_OBJECT_H

#include <cstdlib>
#include <cstring>

#include "cardfw/cardfw.h"
#include "sim-crypto.h"

struct key_object {
    sc_pkcs15_object obj{};
    sc_pkcs15_prkey_info info{};
    key_object(unsigned int type, size_t bits, const sim::bytes &params = {})
    {
        obj.type = type;
        obj.data = &info;
        info.modulus_length = bits;
        if (!params.empty()) {
            info.params.value = static_cast<u8 *>(malloc(params.size()));
            memcpy(info.params.value, params.data(), params.size());
            info.params.len = params.size();
        }
    }
    ~key_object() { free(info.params.value); }
    key_object(const key_object &) = delete;
    key_object &operator=(const key_object &) = delete;
};

#endif
