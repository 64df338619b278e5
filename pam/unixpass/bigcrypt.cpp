// DES crypt extended to long passwords: each further 8 characters of the key add the 11 hash
// characters of one more DES crypt, salted by the start of the previous segment's hash.
#include <crypt.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace
{
constexpr size_t kSegment = 8; // key characters per DES crypt
constexpr size_t kSaltSize = 2;
constexpr size_t kHashSegment = 11; // hash characters each DES crypt adds
constexpr size_t kMaxSegments = 16; // keys beyond 128 characters are cut there
} // namespace

extern "C" char *bigcrypt(const char *key, const char *salt)
{
    if (!key || !salt || strlen(salt) < kSaltSize) return nullptr;
    size_t segments = (strlen(key) + kSegment - 1) / kSegment;
    if (segments == 0) segments = 1;
    if (segments > kMaxSegments) segments = kMaxSegments;

    const size_t out_len = kSaltSize + kHashSegment * segments;
    char *out = static_cast<char *>(calloc(out_len + 1, 1));
    auto *data = static_cast<struct crypt_data *>(calloc(1, sizeof(struct crypt_data)));
    if (!out || !data) {
        free(out);
        free(data);
        return nullptr;
    }

    char block[kSegment + 1];
    char seg_salt[kSaltSize + 1];
    memcpy(seg_salt, salt, kSaltSize);
    seg_salt[kSaltSize] = '\0';
    bool ok = true;
    for (size_t i = 0; i < segments && ok; i++) {
        memset(block, 0, sizeof block);
        strncpy(block, key + i * kSegment, kSegment);
        data->initialized = 0;
        const char *r = crypt_r(block, seg_salt, data);
        if (!r || r[0] == '*' || strlen(r) != kSaltSize + kHashSegment) {
            ok = false;
            break;
        }
        char *dst = out + kSaltSize + i * kHashSegment;
        if (i == 0) memcpy(out, r, kSaltSize);
        memcpy(dst, r + kSaltSize, kHashSegment);
        memcpy(seg_salt, dst, kSaltSize);
    }
    explicit_bzero(block, sizeof block);
    explicit_bzero(data, sizeof(struct crypt_data));
    free(data);
    if (!ok) {
        explicit_bzero(out, out_len);
        free(out);
        return nullptr;
    }
    return out;
}
