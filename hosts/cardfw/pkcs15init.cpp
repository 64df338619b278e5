/* The personalisation library's services: profile files and PINs, file creation and update
 * through the card, the card's lifecycle, access conditions, PIN blocks and RSA public-key
 * decoding. */
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

// Holds a profile of template files and PINs in memory and carries out the card operations that
// personalisation needs. Files are stored by value and looked up by name or path; a lookup returns
// a fresh copy that the caller frees. sc_pkcs15init_authenticate joins the two halves, taking the
// PIN reference from a file's access entry and the value from the profile. Creating or updating a
// file does not authenticate by itself. PIN blocks and RSA key decoding stand apart and use no
// profile.
struct sc_profile {
    struct named_file {
        std::string name;
        sc_file_t file;
    };
    struct pin {
        int reference;
        std::vector<u8> value;
    };
    std::vector<named_file> files;
    std::vector<pin> pins;
};

namespace
{

// A member-wise copy in its own allocation, so the caller can change or free it without touching
// the profile.
int copy_file(const sc_file_t &from, sc_file_t **out)
{
    sc_file_t *f = sc_file_new();
    if (f == nullptr) return SC_ERR_OUT_OF_MEMORY;
    *f = from;
    *out = f;
    return SC_SUCCESS;
}

} // namespace

extern "C" sc_profile_t *sc_profile_new(void)
{
    return new (std::nothrow) sc_profile;
}

extern "C" void sc_profile_free(sc_profile_t *profile)
{
    if (profile == nullptr) return;
    // The vector's destructor frees the PIN bytes without clearing them, so they are wiped first.
    for (auto &p : profile->pins)
        if (!p.value.empty()) OPENSSL_cleanse(p.value.data(), p.value.size());
    delete profile;
}

extern "C" int sc_profile_add_file(sc_profile_t *profile, const char *name, const sc_file_t *file)
{
    if (profile == nullptr || name == nullptr || file == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    profile->files.push_back({name, *file});
    return SC_SUCCESS;
}

extern "C" int sc_profile_set_pin(sc_profile_t *profile, int reference, const u8 *value, size_t len)
{
    if (profile == nullptr || (value == nullptr && len > 0)) return SC_ERR_INVALID_ARGUMENTS;
    profile->pins.push_back({reference, std::vector<u8>(value, value + len)});
    return SC_SUCCESS;
}

extern "C" int sc_profile_get_file(sc_profile_t *profile, const char *name, sc_file_t **file)
{
    if (profile == nullptr || name == nullptr || file == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    *file = nullptr;
    // With two entries of one name, the one added first is returned.
    for (const auto &f : profile->files)
        if (f.name == name) return copy_file(f.file, file);
    return SC_ERR_FILE_NOT_FOUND;
}

extern "C" int sc_profile_get_file_by_path(sc_profile_t *profile, const sc_path_t *path, sc_file_t **file)
{
    if (profile == nullptr || path == nullptr || file == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    *file = nullptr;
    for (const auto &f : profile->files)
        if (f.file.path.len == path->len && memcmp(f.file.path.value, path->value, path->len) == 0)
            return copy_file(f.file, file);
    return SC_ERR_FILE_NOT_FOUND;
}

extern "C" int sc_pkcs15init_create_file(sc_profile_t *, struct sc_pkcs15_card *p15card, sc_file_t *file)
{
    if (p15card == nullptr || p15card->card == nullptr || file == nullptr || file->path.len < 2)
        return SC_ERR_INVALID_ARGUMENTS;
    sc_card_t *card = p15card->card;
    sc_file_t copy = *file;
    // The identifier is the last two path bytes, big-endian, and goes into a copy so that the
    // caller's record stays as it was. For 3F0050154401 it is 0x4401, and the parent selected
    // below is 3F005015.
    copy.id = file->path.value[file->path.len - 2] << 8 | file->path.value[file->path.len - 1];
    // A two-byte path names no parent, so nothing is selected before the create.
    if (file->path.len > 2) {
        sc_path_t parent = file->path;
        parent.len -= 2;
        parent.type = parent.len == 2 ? SC_PATH_TYPE_FILE_ID : SC_PATH_TYPE_PATH;
        int r = sc_select_file(card, &parent, nullptr);
        if (r < 0) return r;
    }
    return sc_create_file(card, &copy);
}

extern "C" int sc_pkcs15init_update_file(sc_profile_t *, struct sc_pkcs15_card *p15card, sc_file_t *file,
                                         const void *data, unsigned int len)
{
    if (p15card == nullptr || p15card->card == nullptr || file == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    int r = sc_select_file(p15card->card, &file->path, nullptr);
    if (r < 0) return r;
    return sc_update_binary(p15card->card, 0, static_cast<const u8 *>(data), len, 0);
}

// Only records the state in the card handle; no command is sent.
extern "C" int sc_pkcs15init_set_lifecycle(sc_card_t *card, int lifecycle)
{
    if (card == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    card->lifecycle = lifecycle;
    return SC_SUCCESS;
}

extern "C" int sc_pkcs15init_authenticate(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                                          sc_file_t *file, int op)
{
    if (profile == nullptr || p15card == nullptr || p15card->card == nullptr || file == nullptr || op < 0 ||
        op >= SC_MAX_AC_OPS)
        return SC_ERR_INVALID_ARGUMENTS;
    const sc_acl_entry_t &acl = file->acl[op];
    // An operation without a condition succeeds with no card command. Methods other than a PIN are
    // refused.
    if (acl.method == SC_AC_NONE) return SC_SUCCESS;
    if (acl.method != SC_AC_CHV) return SC_ERR_NOT_SUPPORTED;
    for (const auto &p : profile->pins)
        if (p.reference == static_cast<int>(acl.key_ref)) {
            struct sc_pin_cmd_data data;
            memset(&data, 0, sizeof data);
            data.cmd = SC_PIN_CMD_VERIFY;
            data.pin_type = SC_AC_CHV_PIN;
            data.pin_reference = p.reference;
            // Points into the profile's own storage, which must stay unchanged until sc_pin_cmd
            // returns.
            data.pin1.data = p.value.data();
            data.pin1.len = p.value.size();
            return sc_pin_cmd(p15card->card, &data, nullptr);
        }
    sc_log(p15card->card->ctx, "no PIN %u in the profile for this file\n", acl.key_ref);
    return SC_ERR_OBJECT_NOT_FOUND;
}

extern "C" int sc_build_pin(u8 *buf, size_t buflen, struct sc_pin_cmd_pin *pin, int pad)
{
    if (buf == nullptr || pin == nullptr || (pin->data == nullptr && pin->len > 0))
        return SC_ERR_INVALID_ARGUMENTS;
    if (pin->encoding == SC_PIN_ENCODING_ASCII) {
        // Padding only lengthens: 4 digits with pad_length 8 give 8 bytes, while a PIN longer than
        // pad_length keeps its length. When n equals the PIN's length, the memset below writes
        // nothing.
        size_t n = pad && pin->pad_length > pin->len ? pin->pad_length : pin->len;
        if (n > buflen) return SC_ERR_BUFFER_TOO_SMALL;
        memcpy(buf, pin->data, pin->len);
        memset(buf + pin->len, pin->pad_char, n - pin->len);
        return static_cast<int>(n);
    }
    if (pin->encoding != SC_PIN_ENCODING_GLP) return SC_ERR_NOT_SUPPORTED;
    // Format 2: 2L, then the digits in BCD, F-padded to 8 bytes: room for 14 digits.
    if (pin->len < 4 || pin->len > 14) return SC_ERR_INVALID_ARGUMENTS;
    if (buflen < 8) return SC_ERR_BUFFER_TOO_SMALL;
    // Built in a local block so that buf is untouched until every digit has been checked; the
    // block is wiped on both ways out.
    u8 block[8];
    memset(block, 0xFF, sizeof block);
    block[0] = static_cast<u8>(0x20 | pin->len);
    for (size_t i = 0; i < pin->len; i++) {
        if (pin->data[i] < '0' || pin->data[i] > '9') {
            OPENSSL_cleanse(block, sizeof block);
            return SC_ERR_INVALID_ARGUMENTS;
        }
        u8 digit = static_cast<u8>(pin->data[i] - '0');
        u8 &b = block[1 + i / 2];
        // An even i puts its digit in the high nibble with F below, and the next odd i replaces
        // that F. So 12345 gives 25 12 34 5F FF FF FF FF.
        b = i % 2 == 0 ? static_cast<u8>((digit << 4) | 0x0F) : static_cast<u8>((b & 0xF0) | digit);
    }
    memcpy(buf, block, sizeof block);
    OPENSSL_cleanse(block, sizeof block);
    return 8;
}

// The caller sets algorithm beforehand and passes a pubkey that owns no data, since its pointers
// are overwritten without being freed.
extern "C" int sc_pkcs15_decode_pubkey(sc_context_t *ctx, struct sc_pkcs15_pubkey *pubkey, const u8 *der,
                                       size_t len)
{
    if (pubkey == nullptr || der == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    if (pubkey->algorithm != SC_ALGORITHM_RSA) return SC_ERR_NOT_SUPPORTED;
    const u8 *p = der;
    EVP_PKEY *key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(len));
    if (key == nullptr) {
        sc_log(ctx, "public key is not an RSAPublicKey\n");
        return SC_ERR_INVALID_DATA;
    }
    // EVP_PKEY_get_bn_param allocates the numbers, so they are freed at the end; BN_free accepts a
    // pointer that is still null.
    BIGNUM *n = nullptr, *e = nullptr;
    int r = SC_SUCCESS;
    if (EVP_PKEY_get_bn_param(key, "n", &n) != 1 || EVP_PKEY_get_bn_param(key, "e", &e) != 1)
        r = SC_ERR_INVALID_DATA;
    auto out = [&](const BIGNUM *bn, struct sc_pkcs15_bignum *to) {
        to->len = static_cast<size_t>(BN_num_bytes(bn));
        // At least one byte is requested, because malloc(0) may return null and would look like a
        // failure.
        to->data = static_cast<u8 *>(malloc(to->len > 0 ? to->len : 1));
        if (to->data == nullptr) return false;
        BN_bn2bin(bn, to->data);
        return true;
    };
    if (r == 0 && (!out(n, &pubkey->u.rsa.modulus) || !out(e, &pubkey->u.rsa.exponent))) {
        sc_pkcs15_erase_pubkey(pubkey);
        r = SC_ERR_OUT_OF_MEMORY;
    }
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(key);
    return r;
}

// Frees the two numbers, not the structure, and resets them so that a second call does nothing.
extern "C" void sc_pkcs15_erase_pubkey(struct sc_pkcs15_pubkey *pubkey)
{
    if (pubkey == nullptr) return;
    free(pubkey->u.rsa.modulus.data);
    free(pubkey->u.rsa.exponent.data);
    pubkey->u.rsa.modulus = {nullptr, 0};
    pubkey->u.rsa.exponent = {nullptr, 0};
}
