/* pkcs15-openpgp: an OpenPGP card has a fixed layout (three key slots, the cardholder
 * certificate 7F21, the private-use object 0101), so erasing, directories and PINs are
 * refused, bookkeeping is accepted as is, keys are imported and generated through the card
 * driver's controls, and the one certificate and one data object are written in place. */
#include "pkcs15-openpgp.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace
{

// Supplies the framework with a table of callbacks, filled in at the end and handed out by one
// accessor. Key import and key generation translate a PKCS #15 object into a control structure,
// pass it to the card driver and, for generation, copy the public half back to the caller. Stored
// content takes another route: openpgp_store_data picks a helper by object class, and the helper
// fills in the path, selects the file, authenticates for update and only then writes. The
// callbacks share no state beyond the card and token they are given.
int openpgp_erase(sc_profile_t *, struct sc_pkcs15_card *)
{
    return SC_ERR_NOT_SUPPORTED;
}

int openpgp_create_dir(sc_profile_t *, struct sc_pkcs15_card *, sc_file_t *)
{
    return SC_ERR_NOT_SUPPORTED;
}

int openpgp_select_pin_reference(sc_profile_t *, struct sc_pkcs15_card *, struct sc_pkcs15_auth_info *)
{
    return SC_ERR_NOT_SUPPORTED;
}

int openpgp_create_pin(sc_profile_t *, struct sc_pkcs15_card *, sc_file_t *, struct sc_pkcs15_object *,
                       const u8 *, size_t, const u8 *, size_t)
{
    return SC_ERR_NOT_SUPPORTED;
}

// Nothing has to be set up on the card beforehand. The key itself arrives through
// openpgp_store_key or openpgp_generate_key.
int openpgp_create_key(sc_profile_t *, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *)
{
    sc_context_t *ctx = p15card->card->ctx;
    SC_FUNC_CALLED(ctx);
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

// Passes an RSA private key to the driver. The control structure borrows the caller's buffers and
// copies none of them, so key must stay valid until sc_card_ctl returns.
int openpgp_store_key(sc_profile_t *, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj,
                      struct sc_pkcs15_prkey *key)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    SC_FUNC_CALLED(ctx);
    // Checked before key->u is read, because the union holds RSA numbers only for this object
    // type.
    if (obj->type != SC_PKCS15_TYPE_PRKEY_RSA) {
        sc_log(ctx, "only RSA is currently supported\n");
        return SC_ERR_NOT_SUPPORTED;
    }
    auto *info = static_cast<struct sc_pkcs15_prkey_info *>(obj->data);
    struct sc_pkcs15_prkey_rsa *rsa = &key->u.rsa;
    struct sc_cardctl_openpgp_keystore_info store;
    // Fields that are not assigned below reach the driver as zero.
    memset(&store, 0, sizeof store);
    // The identifier's first byte is the key slot, as the application gave it.
    store.key_id = info->id.value[0];
    store.e = rsa->exponent.data;
    store.e_len = rsa->exponent.len;
    store.p = rsa->p.data;
    store.p_len = rsa->p.len;
    store.q = rsa->q.data;
    store.q_len = rsa->q.len;
    store.n = rsa->modulus.data;
    store.n_len = rsa->modulus.len;
    store.keyformat = 0;
    int r = sc_card_ctl(card, SC_CARDCTL_OPENPGP_STORE_KEY, &store);
    // Wipes the local structure, that is the pointers and lengths. The key numbers they point to
    // still belong to the caller.
    OPENSSL_cleanse(&store, sizeof store);
    SC_FUNC_RETURN(ctx, r);
}

// Generates a key pair in one of three slots and, if pubkey is given, returns the public half in
// buffers that then belong to the caller. The private half does not pass through here.
int openpgp_generate_key(sc_profile_t *, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj,
                         struct sc_pkcs15_pubkey *pubkey)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    SC_FUNC_CALLED(ctx);
    auto *info = static_cast<struct sc_pkcs15_prkey_info *>(obj->data);
    sc_log(ctx, "Key ID to be generated: %s\n", sc_dump_hex(info->id.value, info->id.len));

    u8 key_id = 0;
    // The identifier 45 is accepted as another name for slot 3. Otherwise the identifier must be a
    // single byte from 1 to 3, so 00, 04 or a two-byte 01 02 is refused before the card is asked.
    if (info->id.len == 1 && info->id.value[0] == 0x45) {
        sc_log(ctx, "Authentication key is to be generated.\n");
        key_id = 3;
    } else if (info->id.len == 1 && info->id.value[0] >= 1 && info->id.value[0] <= 3) {
        key_id = info->id.value[0];
    } else {
        sc_log(ctx, "Key ID must be 1, 2 or 3!\n");
        SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    }

    // A length of 0 or one that is no whole number of bytes leaves no room for a modulus.
    const size_t modulus_bytes = info->modulus_length / 8;
    // A length of 2048 bits gives 256 bytes and passes; 1020 gives 127 with a remainder of 4 and
    // is refused, as is 0.
    if (modulus_bytes == 0 || info->modulus_length % 8 != 0) SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    const size_t exponent_bytes = 4;
    struct sc_cardctl_openpgp_keygen_info keygen;
    memset(&keygen, 0, sizeof keygen);
    keygen.key_id = key_id;
    keygen.modulus = static_cast<u8 *>(calloc(1, modulus_bytes));
    // The driver's lengths are in bits while the buffers are counted in bytes: for a 2048-bit key,
    // modulus_len is 2048 and the buffer has 256 bytes.
    keygen.modulus_len = info->modulus_length;
    keygen.exponent = static_cast<u8 *>(calloc(1, exponent_bytes));
    // Four bytes of room are announced as 32 bits.
    keygen.exponent_len = exponent_bytes * 8;
    int r = SC_SUCCESS;
    // A failed allocation does not return at once but skips the later steps, so that both buffers
    // are released at the common end; free accepts a null pointer.
    if (keygen.modulus == nullptr || keygen.exponent == nullptr) r = SC_ERR_NO_ROOM;
    if (r == 0) r = sc_card_ctl(card, SC_CARDCTL_OPENPGP_GENERATE_KEY, &keygen);
    // A positive result from the control also counts as success. With no pubkey the key is still
    // generated, and only the copying is left out.
    if (r >= 0 && pubkey != nullptr) {
        // The lengths come back from the card through the driver: never past the buffers.
        size_t n_len = keygen.modulus_len / 8 < modulus_bytes ? keygen.modulus_len / 8 : modulus_bytes;
        size_t e_len = keygen.exponent_len / 8 < exponent_bytes ? keygen.exponent_len / 8 : exponent_bytes;
        sc_log(ctx, "Set output modulus info\n");
        // At least one byte is requested, because malloc(0) may return null and would then look
        // like a lack of memory.
        pubkey->u.rsa.modulus.data = static_cast<u8 *>(malloc(n_len > 0 ? n_len : 1));
        pubkey->u.rsa.modulus.len = n_len;
        sc_log(ctx, "Set output exponent info\n");
        pubkey->u.rsa.exponent.data = static_cast<u8 *>(malloc(e_len > 0 ? e_len : 1));
        pubkey->u.rsa.exponent.len = e_len;
        // If either allocation fails, both are released and the fields cleared, so the caller is
        // not left with a dangling pointer or half a key. The key pair on the card exists by then
        // all the same.
        if (pubkey->u.rsa.modulus.data == nullptr || pubkey->u.rsa.exponent.data == nullptr) {
            free(pubkey->u.rsa.modulus.data);
            free(pubkey->u.rsa.exponent.data);
            pubkey->u.rsa.modulus = {nullptr, 0};
            pubkey->u.rsa.exponent = {nullptr, 0};
            r = SC_ERR_NO_ROOM;
        } else {
            memcpy(pubkey->u.rsa.modulus.data, keygen.modulus, n_len);
            memcpy(pubkey->u.rsa.exponent.data, keygen.exponent, e_len);
        }
    }
    // Both working buffers are released on each path that reaches this point, since the caller
    // received copies.
    free(keygen.modulus);
    free(keygen.exponent);
    SC_FUNC_RETURN(ctx, r);
}

// Reports success without any card access, so a changed object list is not written back to the
// card.
int openpgp_emu_update_any_df(sc_profile_t *, struct sc_pkcs15_card *p15card, unsigned int,
                              struct sc_pkcs15_object *)
{
    sc_context_t *ctx = p15card->card->ctx;
    SC_FUNC_CALLED(ctx);
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

int openpgp_emu_update_tokeninfo(sc_profile_t *, struct sc_pkcs15_card *p15card, struct sc_pkcs15_tokeninfo *)
{
    sc_context_t *ctx = p15card->card->ctx;
    SC_FUNC_CALLED(ctx);
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

// Writes the cardholder certificate. The identifier is checked before anything is sent, so a
// refused one leaves both the card and path unchanged.
int store_certificate(struct sc_pkcs15_card *p15card, sc_profile_t *profile, struct sc_pkcs15_object *obj,
                      struct sc_pkcs15_der *content, sc_path_t *path)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    auto *info = static_cast<struct sc_pkcs15_cert_info *>(obj->data);
    // The length comes first, since value[0] identifies the object only when there is exactly one
    // byte.
    if (info->id.len != 1) {
        sc_log(ctx, "ID=%s is not valid.\n", sc_dump_hex(info->id.value, info->id.len));
        return SC_ERR_INVALID_ARGUMENTS;
    }
    if (info->id.value[0] != 3) {
        sc_log(ctx, "This version does not support certificate ID = %d (only ID=3 is supported).\n",
               info->id.value[0]);
        return SC_ERR_NOT_SUPPORTED;
    }
    // The caller's path is set before the selection, so it names this object even if a later step
    // fails.
    sc_format_path("7F21", path);
    sc_file_t *file = nullptr;
    int r = sc_select_file(card, path, &file);
    if (r < 0) {
        sc_file_free(file);
        SC_TEST_RET(ctx, r, "Cannot select cert file");
    }
    // The selected file tells the framework which access condition the update needs, so it is
    // freed only after this call.
    r = sc_pkcs15init_authenticate(profile, p15card, file, SC_AC_OP_UPDATE);
    sc_log(ctx, "Data to write is %d long\n", static_cast<int>(content->len));
    sc_file_free(file);
    if (r < 0) return r;
    // Empty content writes nothing, and the result is then that of the authentication.
    if (content->value != nullptr && content->len > 0)
        r = sc_put_data(card, 0x7F21, content->value, content->len);
    return r;
}

// Writes the data object only if it is still empty. Existing content is not replaced; the caller
// gets SC_ERR_FULL.
int store_private_do(struct sc_pkcs15_card *p15card, sc_profile_t *profile, struct sc_pkcs15_object *obj,
                     struct sc_pkcs15_der *content, sc_path_t *path)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    auto *info = static_cast<struct sc_pkcs15_data_info *>(obj->data);
    sc_log(ctx, "===== App label %s\n", info->app_label);
    sc_log(ctx, "About to write to DO 0101\n");
    sc_format_path("0101", path);
    sc_file_t *file = nullptr;
    int r = sc_select_file(card, path, &file);
    if (r < 0) {
        sc_file_free(file);
        SC_TEST_RET(ctx, r, "Cannot select private DO");
    }
    u8 buf[254];
    // The read serves only to learn whether there is content. One byte is enough to count as full,
    // and only a result of 0 lets the write go ahead.
    r = sc_read_binary(card, 0, buf, sizeof buf, 0);
    if (r < 0) {
        sc_file_free(file);
        SC_TEST_RET(ctx, r, "Cannot read DO 0101");
    }
    if (r > 0) {
        // The bytes just read are private card data, so they are wiped before the stack frame is
        // given up.
        OPENSSL_cleanse(buf, sizeof buf);
        sc_file_free(file);
        sc_log(ctx, "DO 0101 is full.\n");
        return SC_ERR_FULL;
    }
    // Authentication follows the test for content, so a full object is reported without asking for
    // the right to update.
    r = sc_pkcs15init_authenticate(profile, p15card, file, SC_AC_OP_UPDATE);
    sc_file_free(file);
    if (r < 0) return r;
    if (content->value != nullptr && content->len > 0)
        r = sc_update_binary(card, 0, content->value, content->len, 0);
    return r;
}

// Sorts by object class, with the mask removing the subtype, so that an RSA key, for example, is
// handled as a private key.
int openpgp_store_data(struct sc_pkcs15_card *p15card, sc_profile_t *profile, struct sc_pkcs15_object *obj,
                       struct sc_pkcs15_der *content, sc_path_t *path)
{
    sc_context_t *ctx = p15card->card->ctx;
    SC_FUNC_CALLED(ctx);
    int r;
    switch (obj->type & SC_PKCS15_TYPE_CLASS_MASK) {
    // Keys have no content to write here, as they reach the card through the key callbacks; the
    // request is simply accepted.
    case SC_PKCS15_TYPE_PRKEY:
    case SC_PKCS15_TYPE_PUBKEY:
        r = SC_SUCCESS;
        break;
    case SC_PKCS15_TYPE_CERT:
        r = store_certificate(p15card, profile, obj, content, path);
        break;
    case SC_PKCS15_TYPE_DATA_OBJECT:
        r = store_private_do(p15card, profile, obj, content, path);
        break;
    default:
        r = SC_ERR_CLASS_NOT_SUPPORTED;
        break;
    }
    SC_FUNC_RETURN(ctx, r);
}

// The table starts zeroed and is filled by member name, so the order of the framework's fields
// does not matter and a callback not named here stays null.
struct sc_pkcs15init_operations sc_pkcs15init_openpgp_operations = [] {
    struct sc_pkcs15init_operations ops {
    };
    ops.erase_card = openpgp_erase;
    ops.create_dir = openpgp_create_dir;
    ops.select_pin_reference = openpgp_select_pin_reference;
    ops.create_pin = openpgp_create_pin;
    ops.create_key = openpgp_create_key;
    ops.store_key = openpgp_store_key;
    ops.generate_key = openpgp_generate_key;
    ops.emu_update_any_df = openpgp_emu_update_any_df;
    ops.emu_update_tokeninfo = openpgp_emu_update_tokeninfo;
    ops.emu_store_data = openpgp_store_data;
    return ops;
}();

} // namespace

// Returns the one static table, which the caller must not free.
extern "C" struct sc_pkcs15init_operations *sc_pkcs15init_get_openpgp_ops(void)
{
    return &sc_pkcs15init_openpgp_operations;
}
