/* pkcs15-westcos: the card keeps its PIN and unblocking code in a PIN file that its driver
 * writes through a card control; it makes no keys, so RSA keys are generated here with
 * OpenSSL and the private key's DER goes into the file the profile places at the key's
 * path; personalisation ends with the driver's finalisation and the card's lifecycle. */
#include "pkcs15-westcos.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

namespace
{

// Supplies the callbacks that personalise a card, gathered in one static table that the exported
// accessor hands out. The directory and PIN callbacks put files on the card; the PIN one then
// sends both secrets through a shared helper that builds a block and wipes it afterwards. Key
// creation merely approves the type, and the real work is done at generation, where an inner
// function runs the steps while its caller owns the resources. The callback below just selects the
// master file, 3F00.
int westcos_pkcs15init_init_card(sc_profile_t *, struct sc_pkcs15_card *p15card)
{
    sc_path_t path;
    sc_format_path("3F00", &path);
    return sc_select_file(p15card->card, &path, nullptr);
}

int westcos_pkcs15init_create_dir(sc_profile_t *profile, struct sc_pkcs15_card *p15card, sc_file_t *df)
{
    // An existing directory is simply selected.
    sc_pkcs15init_create_file(profile, p15card, df);
    return sc_select_file(p15card->card, &df->path, nullptr);
}

int westcos_pkcs15_select_pin_reference(sc_profile_t *, struct sc_pkcs15_card *,
                                        struct sc_pkcs15_auth_info *auth_info)
{
    // The pin member used below belongs to PIN entries, so other authentication types are refused
    // first. An entry flagged as SO PIN gets reference 1 and any other gets 0, replacing whatever
    // the caller had set.
    if (auth_info->auth_type != SC_PKCS15_PIN_AUTH_TYPE_PIN) return SC_ERR_WRONG_KIND;
    auth_info->pin.reference = (auth_info->pin.flags & SC_PKCS15_PIN_FLAG_SO_PIN) != 0 ? 1 : 0;
    return SC_SUCCESS;
}

// Builds the padded block and has the driver write it. PIN and unblocking code take the same route
// and differ only in keyword. When no block can be built, the card is not contacted.
int set_pin(sc_card_t *card, const u8 *value, size_t len, uint32_t keyword)
{
    struct sc_pin_cmd_pin pin;
    memset(&pin, 0, sizeof pin);
    pin.data = value;
    pin.len = len;
    pin.max_length = 8;
    pin.encoding = SC_PIN_ENCODING_GLP;
    u8 block[24];
    int n = sc_build_pin(block, sizeof block, &pin, 1);
    if (n < 0) {
        OPENSSL_cleanse(block, sizeof block);
        return SC_ERR_CARD_COMMAND_FAILED;
    }
    struct sc_westcos_pin_info info;
    memset(&info, 0, sizeof info);
    info.key2.reference = 0;
    // A negative n has already returned, so the casts cannot turn an error code into a huge
    // length.
    info.key2.len = static_cast<uint32_t>(n);
    memcpy(info.key2.value, block, static_cast<size_t>(n));
    info.keyword = keyword;
    info.final = 0;
    int r = sc_card_ctl(card, SC_CARDCTL_WESTCOS_SET_PIN, &info);
    // The secret now sits in both block and info, so both are wiped whether or not the control
    // succeeded.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(&info, sizeof info);
    return r;
}

int westcos_pkcs15_create_pin(sc_profile_t *profile, struct sc_pkcs15_card *p15card, sc_file_t *,
                              struct sc_pkcs15_object *, const u8 *pin, size_t pin_len, const u8 *puk,
                              size_t puk_len)
{
    sc_card_t *card = p15card->card;
    if (pin_len > 9 || puk_len > 9) return SC_ERR_INVALID_ARGUMENTS;
    sc_file_t *file = nullptr;
    int r = sc_profile_get_file(profile, "PINFILE", &file);
    if (r < 0) return r;
    r = sc_create_file(card, file);
    // A PIN file already on the card is reused: the result of selecting it replaces the creation
    // error. The path is read from file, which is why file is freed only afterwards.
    if (r == SC_ERR_FILE_EXISTS) r = sc_select_file(card, &file->path, nullptr);
    sc_file_free(file);
    if (r != 0) return r;
    // A null or empty value is skipped without error, so a call with neither just leaves the file
    // in place. If writing the PIN fails, the unblocking code is not attempted.
    if (pin != nullptr && pin_len > 0) {
        r = set_pin(card, pin, pin_len, 0x1000001E);
        if (r != 0) return r;
    }
    if (puk != nullptr && puk_len > 0) return set_pin(card, puk, puk_len, 0x2000001E);
    return SC_SUCCESS;
}

// Writes nothing to the card. The key file is created in generate, once the DER length is known.
int westcos_pkcs15init_create_key(sc_profile_t *, struct sc_pkcs15_card *, struct sc_pkcs15_object *obj)
{
    return obj->type == SC_PKCS15_TYPE_PRKEY_RSA ? SC_SUCCESS : SC_ERR_NOT_SUPPORTED;
}

int westcos_pkcs15init_store_key(sc_profile_t *, struct sc_pkcs15_card *, struct sc_pkcs15_object *,
                                 struct sc_pkcs15_prkey *)
{
    return SC_ERR_NOT_SUPPORTED;
}

// Stops at the first failure without cleaning up: rsa, bn, mem and *file stay with the caller,
// which releases them on success and failure alike.
int generate(sc_profile_t *profile, struct sc_pkcs15_card *p15card, struct sc_pkcs15_prkey_info *key_info,
             struct sc_pkcs15_pubkey *pubkey, RSA *rsa, BIGNUM *bn, BIO *mem, sc_file_t **file)
{
    sc_card_t *card = p15card->card;
    if (BN_set_word(bn, RSA_F4) != 1 ||
        RSA_generate_key_ex(rsa, static_cast<int>(key_info->modulus_length), bn, nullptr) != 1)
        return SC_ERR_CRYPTO_LIBRARY;
    RSA_set_method(rsa, RSA_PKCS1_OpenSSL());
    char *der = nullptr;
    if (pubkey != nullptr) {
        if (i2d_RSAPublicKey_bio(mem, rsa) != 1) return SC_ERR_CRYPTO_LIBRARY;
        // der points into the BIO's own memory, so it must not be freed and is stale once the BIO
        // is reset. The public key is therefore decoded before the reset.
        long len = BIO_get_mem_data(mem, &der);
        pubkey->algorithm = SC_ALGORITHM_RSA;
        int r = sc_pkcs15_decode_pubkey(card->ctx, pubkey, reinterpret_cast<const u8 *>(der),
                                        static_cast<size_t>(len));
        if (r < 0) return r;
    }
    (void)BIO_reset(mem);
    // The BIO has to be empty here, or the public key's bytes would come before the private key in
    // what is written to the file.
    if (i2d_RSAPrivateKey_bio(mem, rsa) != 1) return SC_ERR_CRYPTO_LIBRARY;
    long len = BIO_get_mem_data(mem, &der);
    int r = sc_profile_get_file_by_path(profile, &key_info->path, file);
    if (r < 0) return r;
    (*file)->size = static_cast<size_t>(len);
    // The DER length varies a little from key to key, so the profile's size was replaced with the
    // exact one before the file is created.
    r = sc_pkcs15init_create_file(profile, p15card, *file);
    if (r != 0) return r;
    return sc_pkcs15init_update_file(profile, p15card, *file, der, static_cast<unsigned int>(len));
}

int westcos_pkcs15init_generate_key(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                                    struct sc_pkcs15_object *obj, struct sc_pkcs15_pubkey *pubkey)
{
    if (obj->type != SC_PKCS15_TYPE_PRKEY_RSA) return SC_ERR_NOT_SUPPORTED;
    auto *key_info = static_cast<struct sc_pkcs15_prkey_info *>(obj->data);
    RSA *rsa = RSA_new();
    BIGNUM *bn = BN_new();
    BIO *mem = BIO_new(BIO_s_mem());
    sc_file_t *file = nullptr;
    int r = rsa == nullptr || bn == nullptr || mem == nullptr
                ? SC_ERR_OUT_OF_MEMORY
                : generate(profile, p15card, key_info, pubkey, rsa, bn, mem, &file);
    // OpenSSL's free functions accept null, so a partly failed allocation can share this exit with
    // the normal path.
    BIO_free(mem);
    BN_free(bn);
    RSA_free(rsa);
    sc_file_free(file);
    return r;
}

int westcos_pkcs15init_finalize_card(sc_card_t *card)
{
    // This control has to succeed first; on any non-zero result the lifecycle is left as it was.
    int r = sc_card_ctl(card, SC_CARDCTL_WESTCOS_AUT_KEY, nullptr);
    if (r != 0) return r;
    return sc_pkcs15init_set_lifecycle(card, 1);
}

// Filled once during static initialisation. The empty braces zero the structure, so an operation
// not assigned below stays null.
struct sc_pkcs15init_operations sc_pkcs15init_westcos_operations = [] {
    struct sc_pkcs15init_operations ops {
    };
    ops.init_card = westcos_pkcs15init_init_card;
    ops.create_dir = westcos_pkcs15init_create_dir;
    ops.select_pin_reference = westcos_pkcs15_select_pin_reference;
    ops.create_pin = westcos_pkcs15_create_pin;
    ops.create_key = westcos_pkcs15init_create_key;
    ops.store_key = westcos_pkcs15init_store_key;
    ops.generate_key = westcos_pkcs15init_generate_key;
    ops.finalize_card = westcos_pkcs15init_finalize_card;
    return ops;
}();

} // namespace

extern "C" struct sc_pkcs15init_operations *sc_pkcs15init_get_westcos_ops(void)
{
    // Callers share this one static table: they must not free it, and a change made through the
    // pointer is seen by all of them.
    return &sc_pkcs15init_westcos_operations;
}
