// SHA-1 for the DHT core: ids, EID keys and write tokens are SHA-1 digests in the mainline DHT.
#pragma once
#include <cstddef>
#include <cstdint>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace dhtcore
{

// One digest in progress; sha1_final ends it and releases the context.
struct Sha1 {
    EVP_MD_CTX *ctx;
};

void sha1_init(Sha1 &s);
void sha1_update(Sha1 &s, const void *data, size_t len);
void sha1_final(Sha1 &s, unsigned char out[20]);

} // namespace dhtcore
