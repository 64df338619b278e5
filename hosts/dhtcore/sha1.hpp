// SHA-1 for the DHT core: ids, EID keys and write tokens are SHA-1 digests in the mainline DHT.
#pragma once
#include <cstddef>
#include <cstdint>

namespace dhtcore
{

struct Sha1 {
    uint32_t h[5];
    uint64_t total;
    unsigned char block[64];
    size_t used;
};

void sha1_init(Sha1 &s);
void sha1_update(Sha1 &s, const void *data, size_t len);
void sha1_final(Sha1 &s, unsigned char out[20]);

} // namespace dhtcore
