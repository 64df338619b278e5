/* The simulated cards' own cryptography, on OpenSSL's EVP interface only, so that a card
 * checks the modules' DES work against an independent implementation. Single DES under K
 * is triple DES under K|K, which the default provider serves. */
#ifndef CARDFW_SIM_CRYPTO_H
#define CARDFW_SIM_CRYPTO_H

#include <openssl/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace sim
{

using bytes = std::vector<uint8_t>;

bytes from_hex(std::string_view hex);
std::string to_hex(const bytes &b);
bytes cat(std::initializer_list<bytes> parts);
bytes slice(const bytes &b, size_t from, size_t len);
bytes xor_bytes(const bytes &a, const bytes &b);
/* Bytes from OpenSSL's generator, which fixed_random_restart makes a fixed sequence. */
bytes random_bytes(size_t n);

/* Replaces OpenSSL's generator for the whole process (modules, framework, cards and OpenSSL
 * itself) by a fixed sequence begun again from the seed: a test or a fuzz input draws the
 * same bytes on every run, whatever ran before it. */
void fixed_random_restart(uint64_t seed);

/* While one lives, draws come from a second fixed sequence: what a simulated card draws then
 * leaves the first one as it would be without the card (a recorded answer replays). */
class card_side_random
{
  public:
    card_side_random();
    ~card_side_random();
    card_side_random(const card_side_random &) = delete;
    card_side_random &operator=(const card_side_random &) = delete;

  private:
    int outer_;
};

/* ISO/IEC 7816-4 padding: 80 then zeros to a multiple of 8; forced adds a block after a
 * multiple of 8. unpad gives false for a malformed padding. */
bytes pad80(const bytes &in, bool forced);
bool unpad80(const bytes &in, bytes &out);

/* key: 16 bytes (two-key EDE) or 8 bytes (single DES). Input a multiple of 8. */
bytes ecb_encrypt(const bytes &key, const bytes &in);
bytes ecb_decrypt(const bytes &key, const bytes &in);
bytes cbc_encrypt(const bytes &key, const bytes &iv, const bytes &in);
bytes cbc_decrypt(const bytes &key, const bytes &iv, const bytes &in);

/* ISO/IEC 9797-1 MAC algorithm 3 over padded input (single DES chain, triple DES last). */
bytes retail_mac(const bytes &key, const bytes &icv, const bytes &padded);
/* Triple-DES CBC-MAC over padded input: the last ciphertext block. */
bytes cbc_mac(const bytes &key, const bytes &icv, const bytes &padded);

bytes sha1(const bytes &in);
bytes sha256(const bytes &in);

/* One BER-TLV object: a one- or two-byte tag, the length in short, 81 or 82 form. */
bytes tlv(unsigned int tag, const bytes &value);

/* A key from PEM text (the caller owns it), or nothing. */
EVP_PKEY *pem_key(const char *pem);

/* A DER X.509 certificate of the subject's key, named by common names, signed by the issuer
 * with SHA-256 and valid for one fixed hour. */
bytes certificate(EVP_PKEY *subject, EVP_PKEY *issuer, const char *cn, const char *issuer_cn);

} // namespace sim

#endif
