// Units of the vostrel module: SHA-1 and HMAC-SHA1 with its key file, and the reading of the
// login records, used by the timestamp entry points in vostrel.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#pragma GCC visibility push(default)
#include <security/pam_modules.h>
#pragma GCC visibility pop
#include <security/pam_ext.h>

constexpr size_t SHA1_BLOCK_SIZE = 64;
constexpr size_t SHA1_OUTPUT_SIZE = 20;

struct sha1_context {
    uint32_t count;                         // bytes taken in; kept, not used for the digest
    unsigned char pending[SHA1_BLOCK_SIZE]; // part of a block not yet compressed
    uint32_t counts[2];                     // bytes taken in as 64 bits, low word first
    uint32_t pending_count;
    uint32_t a, b, c, d, e;
};

extern "C" {

void sha1_init(struct sha1_context *ctx);
void sha1_update(struct sha1_context *ctx, const unsigned char *data, uint32_t length);
size_t sha1_output(struct sha1_context *ctx, unsigned char *out);

void hmac_sha1_generate(void **mac, int *mac_length, const void *key, unsigned key_length, const void *data,
                        size_t data_length);
void hmac_sha1_generate_file(pam_handle_t *pamh, void **mac, int *mac_length, const char *keyfile,
                             uid_t owner, gid_t group, const void *data, size_t data_length);
size_t hmac_sha1_size(void);

} // extern "C"

// Oldest login time of the user among the current login records, or -1 when there is none.
int64_t oldest_login(const char *ruser);
