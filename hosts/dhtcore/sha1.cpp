// SHA-1 over libcrypto's digest interface; the core only needs the three-call form.
#include "sha1.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace dhtcore
{

void sha1_init(Sha1 &s)
{
    s.ctx = EVP_MD_CTX_new();
    if (!s.ctx || EVP_DigestInit_ex(s.ctx, EVP_sha1(), nullptr) != 1) abort();
}

void sha1_update(Sha1 &s, const void *data, size_t len)
{
    EVP_DigestUpdate(s.ctx, data, len);
}

void sha1_final(Sha1 &s, unsigned char out[20])
{
    unsigned int n = 0;
    EVP_DigestFinal_ex(s.ctx, out, &n);
    EVP_MD_CTX_free(s.ctx);
    s.ctx = nullptr;
}

} // namespace dhtcore
