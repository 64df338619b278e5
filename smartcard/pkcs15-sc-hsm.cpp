/* pkcs15-sc-hsm: on an SC-HSM each key, certificate, description and data object is an
 * elementary file named by a type prefix and a number. This table writes and deletes those
 * files as objects are stored, described and removed, and generates keys by sending the
 * card a request built from a card-verifiable certificate body, storing its answer, the
 * signed request for the new key, beside the key. */
#include "pkcs15-sc-hsm.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Bytes available for a file listing. At two bytes per file this is 507 entries, and a listing
// that fills it completely is refused, so at most 506 files can be handled.
constexpr size_t list_room = 1014;

// 65537, most significant byte first; every RSA key generated here gets this public exponent.
const u8 pubexp[] = {0x01, 0x00, 0x01};

// Builds the two-byte file id, prefix first. The array is local, which is fine because the path
// structure holds its own copy of the bytes.
sc_path_t fid_path(u8 prefix, u8 number)
{
    u8 fid[2] = {prefix, number};
    sc_path_t path;
    sc_path_set(&path, SC_PATH_TYPE_FILE_ID, fid, sizeof fid, 0, -1);
    return path;
}

// Returns the lowest number from 0 to 255 that no file with this prefix uses, or a negative error.
// With numbers 0, 1 and 3 taken the answer is 2. Nothing is reserved on the card, so the number
// stays free only until some file is created under it.
int sc_hsm_determine_free_id(struct sc_pkcs15_card *p15card, u8 prefix)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    SC_FUNC_CALLED(ctx);
    u8 filelist[list_room];
    int len = sc_list_files(card, filelist, sizeof filelist);
    SC_TEST_RET(ctx, len, "Could not enumerate file and key identifier");
    // A listing that fills the buffer may have been cut short, and a taken number reported
    // free would overwrite that file.
    if (static_cast<size_t>(len) >= sizeof filelist)
        SC_TEST_RET(ctx, SC_ERR_NO_ROOM, "Could not enumerate file and key identifier");
    for (int n = 0; n < 256; n++) {
        bool taken = false;
        // The listing is a run of pairs, prefix then number. Testing i + 1 keeps a stray odd byte
        // at the end from being read as half a pair.
        for (int i = 0; i + 1 < len && !taken; i += 2)
            taken = filelist[i] == prefix && filelist[i + 1] == n;
        if (!taken) SC_FUNC_RETURN(ctx, n);
    }
    SC_FUNC_RETURN(ctx, SC_ERR_NO_ROOM);
}

int sc_hsm_delete_ef(sc_card_t *card, u8 prefix, u8 number)
{
    sc_path_t path = fid_path(prefix, number);
    int r = sc_delete_file(card, &path);
    if (r < 0) SC_LOG_ERROR(card->ctx, "Could not delete file", r);
    return r;
}

// Writes data from offset 0 into the file prefix/number, creating the file when it does not exist.
// With erase set an existing file is deleted and created again, so nothing of the old contents can
// remain behind shorter new data; without it the old file is written over in place.
int sc_hsm_update_ef(sc_card_t *card, u8 prefix, u8 number, bool erase, const u8 *data, size_t len)
{
    sc_context_t *ctx = card->ctx;
    sc_path_t path = fid_path(prefix, number);
    int r = sc_select_file(card, &path, nullptr);
    if (r == SC_SUCCESS && erase) {
        r = sc_delete_file(card, &path);
        SC_TEST_RET(ctx, r, "Could not delete file");
        // Once deleted, the file is in the same state as one that was never there, so this result
        // sends it through the creation branch below.
        r = SC_ERR_FILE_NOT_FOUND;
    }
    if (r == SC_ERR_FILE_NOT_FOUND) {
        sc_file_t *file = sc_file_new();
        if (file == nullptr) return SC_ERR_OUT_OF_MEMORY;
        file->type = SC_FILE_TYPE_WORKING_EF;
        file->ef_structure = SC_EF_TRANSPARENT;
        file->status = 0;
        file->size = 0;
        // The same two bytes as in fid_path, as one number: prefix 0x12 and number 0x03 give
        // 0x1203. The two must agree, or a later selection would not find the file created here.
        file->id = prefix << 8 | number;
        r = sc_create_file(card, file);
        sc_file_free(file);
        SC_TEST_RET(ctx, r, "Could not create file");
    } else if (r < 0) {
        // The update below goes to the file selected last: after a failed selection that
        // would be some other file.
        SC_TEST_RET(ctx, r, "Could not select file");
    }
    return sc_update_binary(card, 0, data, len, 0);
}

// Succeeds without touching the card. Choosing the number and making the key both happen in
// sc_hsm_generate_key.
int sc_hsm_create_key(sc_profile_t *, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *)
{
    sc_context_t *ctx = p15card->card->ctx;
    SC_FUNC_CALLED(ctx);
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

// Key material from outside is refused; keys come into being only through sc_hsm_generate_key.
int sc_hsm_store_key(sc_profile_t *, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *,
                     struct sc_pkcs15_prkey *)
{
    sc_context_t *ctx = p15card->card->ctx;
    SC_FUNC_CALLED(ctx);
    SC_FUNC_RETURN(ctx, SC_ERR_NOT_SUPPORTED);
}

// Fills in the algorithm, exponent and modulus size of an RSA request; there is no modulus yet,
// since the card is to make it. The -1 ends the object identifier. On failure the caller releases
// the record.
int sc_hsm_encode_gakp_rsa(struct sc_pkcs15_prkey_info *key_info, struct sc_cvc *cvc)
{
    const int oid[] = {0, 4, 0, 127, 0, 7, 2, 2, 2, 1, 2, -1};
    memcpy(cvc->pukoid, oid, sizeof oid);
    // Allocated and not pointed at pubexp, because the record's members are released together by
    // sc_pkcs15emu_sc_hsm_free_cvc. The member serves two purposes: exponent for RSA, coefficient
    // A for a curve.
    cvc->coefficientAorExponent = static_cast<u8 *>(malloc(sizeof pubexp));
    if (cvc->coefficientAorExponent == nullptr) return SC_ERR_OUT_OF_MEMORY;
    memcpy(cvc->coefficientAorExponent, pubexp, sizeof pubexp);
    cvc->coefficientAorExponentlen = sizeof pubexp;
    cvc->modulusSize = static_cast<int>(key_info->modulus_length);
    return SC_SUCCESS;
}

// Turns the key's parameters, a DER object identifier naming a curve, into the full domain
// parameters the request has to carry. For 06 08 followed by eight bytes, der_len must be at least
// 10, and the lookup gets those eight bytes without tag and length.
int sc_hsm_encode_gakp_ec(sc_context_t *ctx, struct sc_pkcs15_prkey_info *key_info, struct sc_cvc *cvc)
{
    const u8 *der = key_info->params.value;
    const size_t der_len = key_info->params.len;
    // The OID's own length must be a short form that stays within the parameters, or the
    // curve lookup reads past them.
    if (der == nullptr || der_len < 3 || der[0] != 0x06 || der[1] >= 0x80 || 2u + der[1] > der_len) {
        sc_log(ctx, "EC_PARAMS does not contain curve object identifier\n");
        return SC_ERR_INVALID_DATA;
    }
    struct ec_curve *curve = nullptr;
    int r = sc_pkcs15emu_sc_hsm_get_curve(&curve, der + 2, der[1]);
    SC_TEST_RET(ctx, r, "Unsupported named curve");
    struct {
        const struct sc_object_id_bytes *from;
        u8 **to;
        size_t *len;
    } parts[] = {{&curve->prime, &cvc->primeOrModulus, &cvc->primeOrModuluslen},
                 {&curve->coefficientA, &cvc->coefficientAorExponent, &cvc->coefficientAorExponentlen},
                 {&curve->coefficientB, &cvc->coefficientB, &cvc->coefficientBlen},
                 {&curve->basePointG, &cvc->basePointG, &cvc->basePointGlen},
                 {&curve->order, &cvc->order, &cvc->orderlen},
                 {&curve->coFactor, &cvc->cofactor, &cvc->cofactorlen}};
    // The curve belongs to the lookup table, so each part is copied into memory the record owns.
    // An empty part still gets one byte, so that a null pointer can only mean that memory ran out.
    for (auto &p : parts) {
        *p.to = static_cast<u8 *>(malloc(p.from->len > 0 ? p.from->len : 1));
        if (*p.to == nullptr) {
            sc_pkcs15emu_sc_hsm_free_cvc(cvc);
            return SC_ERR_OUT_OF_MEMORY;
        }
        memcpy(*p.to, p.from->value, p.from->len);
        *p.len = p.from->len;
    }
    const int oid[] = {0, 4, 0, 127, 0, 7, 2, 2, 2, 2, 3, -1};
    memcpy(cvc->pukoid, oid, sizeof oid);
    return SC_SUCCESS;
}

// Picks a free key number, encodes a request for the key type, has the card generate the key, and
// stores the card's answer under the certificate prefix with the same number. If asked, it also
// hands back the public key read from that answer.
int sc_hsm_generate_key(sc_profile_t *, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj,
                        struct sc_pkcs15_pubkey *pubkey)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    SC_FUNC_CALLED(ctx);
    auto *key_info = static_cast<struct sc_pkcs15_prkey_info *>(obj->data);
    int r = sc_hsm_determine_free_id(p15card, KEY_PREFIX);
    SC_TEST_RET(ctx, r, "Could not determine key reference");
    // This number ties the files of a key together: the description, the certificate and the
    // deletion all derive their file id from it.
    key_info->key_reference = r;

    struct sc_cvc cvc;
    // The record must start as zeros: an encoder may fail before it has set every pointer, and the
    // release that follows has to find null in the rest.
    memset(&cvc, 0, sizeof cvc);
    strcpy(cvc.car, "UTCA00001");
    strcpy(cvc.chr, "UTTM00001");
    cvc.cpi = 0;
    switch (obj->type) {
    case SC_PKCS15_TYPE_PRKEY_RSA:
        r = sc_hsm_encode_gakp_rsa(key_info, &cvc);
        break;
    case SC_PKCS15_TYPE_PRKEY_EC:
        r = sc_hsm_encode_gakp_ec(ctx, key_info, &cvc);
        break;
    default:
        r = SC_ERR_CLASS_NOT_SUPPORTED;
        break;
    }
    if (r < 0) {
        sc_pkcs15emu_sc_hsm_free_cvc(&cvc);
        SC_TEST_RET(ctx, r, "Could not encode GAKP cdata");
    }
    u8 *cvcbin = nullptr;
    size_t cvclen = 0;
    r = sc_pkcs15emu_sc_hsm_encode_cvc(p15card, &cvc, &cvcbin, &cvclen);
    // Released before the result is tested, because the test macro returns on an error. The same
    // record is filled again from the card's answer and released a second time near the end.
    sc_pkcs15emu_sc_hsm_free_cvc(&cvc);
    SC_TEST_RET(ctx, r, "Could not encode GAKP cdata");

    struct sc_cardctl_sc_hsm_keygen_info keygen;
    // Zeroed so that gakpresponse is null if the card is never asked or gives no answer; the check
    // and the free below both rely on that.
    memset(&keygen, 0, sizeof keygen);
    const u8 *p = cvcbin;
    unsigned int cla = 0, tag = 0;
    size_t taglen = 0;
    r = sc_asn1_read_tag(&p, cvclen, &cla, &tag, &taglen);
    // Each call moves p past one tag and length and gives the size of the contents, so two calls
    // strip two nested wrappers. The second may look no further than the first one's contents,
    // hence taglen as its limit.
    if (r == 0) r = sc_asn1_read_tag(&p, taglen, &cla, &tag, &taglen);
    if (r == 0) {
        keygen.key_id = static_cast<u8>(key_info->key_reference);
        keygen.auth_key_id = 0;
        // Points into cvcbin, which must therefore stay allocated until the card call has
        // returned.
        keygen.gakprequest = const_cast<u8 *>(p);
        keygen.gakprequest_len = taglen;
        r = sc_card_ctl(card, SC_CARDCTL_SC_HSM_GENERATE_KEY, &keygen);
    }
    if (r >= 0) {
        // The decoder works on copies, as it may advance the pointer and the length. The originals
        // are needed afterwards to store the whole answer and to free it.
        const u8 *rp = keygen.gakpresponse;
        size_t rlen = keygen.gakpresponse_len;
        if (rp == nullptr || sc_pkcs15emu_sc_hsm_decode_cvc(p15card, &rp, &rlen, &cvc) < 0) {
            sc_log(ctx, "Could not decode GAKP rdata\n");
            r = SC_ERR_WRONG_KIND;
        }
    }
    if (r >= 0) {
        // Takes the place where sc_hsm_emu_store_cert later puts the certificate for this key,
        // which then replaces the request. Erasing first removes any older file left under a
        // reused number.
        r = sc_hsm_update_ef(card, EE_CERTIFICATE_PREFIX, static_cast<u8>(key_info->key_reference), true,
                             keygen.gakpresponse, keygen.gakpresponse_len);
        if (r < 0) SC_LOG_ERROR(ctx, "Could not save certificate signing request", r);
    }
    // Needs the decoded record, so it has to come before the release. It is skipped when the
    // caller wants no public key.
    if (r >= 0 && pubkey != nullptr) r = sc_pkcs15emu_sc_hsm_get_public_key(ctx, &cvc, pubkey);
    sc_pkcs15emu_sc_hsm_free_cvc(&cvc);
    free(cvcbin);
    free(keygen.gakpresponse);
    SC_FUNC_RETURN(ctx, r);
}

// A certificate whose id matches a private key is stored under that key's number: for key
// reference 3 it becomes end-entity file 3, replacing what was there. One without a matching key
// counts as a CA certificate and gets a free number of its own.
int sc_hsm_emu_store_cert(struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj,
                          struct sc_pkcs15_der *content)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    auto *cert_info = static_cast<struct sc_pkcs15_cert_info *>(obj->data);
    struct sc_pkcs15_object *prkd = nullptr;
    u8 prefix = 0, number = 0;
    int r = sc_pkcs15_find_object_by_id(p15card, SC_PKCS15_TYPE_PRKEY, &cert_info->id, &prkd);
    if (r == SC_SUCCESS) {
        prefix = EE_CERTIFICATE_PREFIX;
        number = static_cast<u8>(static_cast<struct sc_pkcs15_prkey_info *>(prkd->data)->key_reference);
    } else if (r == SC_ERR_OBJECT_NOT_FOUND) {
        r = sc_hsm_determine_free_id(p15card, CA_CERTIFICATE_PREFIX);
        SC_TEST_RET(ctx, r, "Out of identifier to store certificate description");
        prefix = CA_CERTIFICATE_PREFIX;
        number = static_cast<u8>(r);
    } else {
        SC_TEST_RET(ctx, r, "Error locating matching private key");
    }
    // The path is what later tells the two kinds apart: sc_hsm_emu_update_cd and the erase branch
    // look at the prefix in it to decide whether a description file exists.
    cert_info->path = fid_path(prefix, number);
    return sc_hsm_update_ef(card, prefix, number, true, content->value, content->len);
}

int sc_hsm_emu_store_binary(struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj,
                            struct sc_pkcs15_der *content)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    auto *data_info = static_cast<struct sc_pkcs15_data_info *>(obj->data);
    // The number is looked for among the descriptions, not the data files, because a data object
    // and its description share it. Public and private objects have different prefixes but draw
    // from this one series, so their descriptions do not collide.
    int r = sc_hsm_determine_free_id(p15card, DCOD_PREFIX);
    SC_TEST_RET(ctx, r, "Out of identifier to store data description");
    const u8 prefix = (obj->flags & SC_PKCS15_CO_FLAG_PRIVATE) != 0 ? PROT_DATA_PREFIX : DATA_PREFIX;
    const u8 number = static_cast<u8>(r);
    data_info->path = fid_path(prefix, number);
    return sc_hsm_update_ef(card, prefix, number, true, content->value, content->len);
}

// Stores the contents of certificates and data objects. Key objects succeed without a write: the
// private key is already on the card, and no separate file is kept for a public key.
int sc_hsm_emu_store_data(struct sc_pkcs15_card *p15card, sc_profile_t *, struct sc_pkcs15_object *obj,
                          struct sc_pkcs15_der *content, sc_path_t *)
{
    sc_context_t *ctx = p15card->card->ctx;
    SC_FUNC_CALLED(ctx);
    int r;
    switch (obj->type & SC_PKCS15_TYPE_CLASS_MASK) {
    case SC_PKCS15_TYPE_PRKEY:
    case SC_PKCS15_TYPE_PUBKEY:
        r = SC_SUCCESS;
        break;
    case SC_PKCS15_TYPE_CERT:
        r = sc_hsm_emu_store_cert(p15card, obj, content);
        break;
    case SC_PKCS15_TYPE_DATA_OBJECT:
        r = sc_hsm_emu_store_binary(p15card, obj, content);
        break;
    default:
        r = SC_ERR_CLASS_NOT_SUPPORTED;
        break;
    }
    SC_FUNC_RETURN(ctx, r);
}

using encoder = int (*)(sc_context_t *, const struct sc_pkcs15_object *, u8 **, size_t *);

// A description written over the file without erasing it first.
int write_description(sc_card_t *card, encoder encode, const char *failure,
                      const struct sc_pkcs15_object *obj, u8 prefix, u8 number)
{
    u8 *buf = nullptr;
    size_t len = 0;
    int r = encode(card->ctx, obj, &buf, &len);
    SC_TEST_RET(card->ctx, r, failure);
    // buf belongs to this function after a successful encoding and is freed whatever the write
    // returns.
    r = sc_hsm_update_ef(card, prefix, number, false, buf, len);
    free(buf);
    return r;
}

// Looks at the last two bytes, so it also works for a longer path that ends in the file id. A path
// too short to hold an id counts as not being a CA file.
bool in_ca_file(const sc_path_t &path)
{
    return path.len >= 2 && path.value[path.len - 2] == CA_CERTIFICATE_PREFIX;
}

int sc_hsm_emu_update_prkd(struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj)
{
    auto *key_info = static_cast<struct sc_pkcs15_prkey_info *>(obj->data);
    return write_description(p15card->card, sc_pkcs15_encode_prkdf_entry, "Error encoding PRKD entry", obj,
                             PRKD_PREFIX, static_cast<u8>(key_info->key_reference));
}

int sc_hsm_emu_update_cd(struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj)
{
    auto *cert_info = static_cast<struct sc_pkcs15_cert_info *>(obj->data);
    // Only CA certificates have a description file. For a certificate that belongs to a key there
    // is nothing to write, and that is a success.
    if (!in_ca_file(cert_info->path)) return SC_SUCCESS;
    return write_description(p15card->card, sc_pkcs15_encode_cdf_entry, "Error encoding CD entry", obj,
                             CD_PREFIX, cert_info->path.value[cert_info->path.len - 1]);
}

int sc_hsm_emu_update_dcod(struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj)
{
    auto *data_info = static_cast<struct sc_pkcs15_data_info *>(obj->data);
    // The number is taken from the last byte of the path, which sc_hsm_emu_store_binary sets.
    // Without a path there is no number to write under.
    if (data_info->path.len < 1) return SC_ERR_INVALID_ARGUMENTS;
    return write_description(p15card->card, sc_pkcs15_encode_dodf_entry, "Error encoding DCOD entry", obj,
                             DCOD_PREFIX, data_info->path.value[data_info->path.len - 1]);
}

// Keeps the description files in step with the objects: erase deletes the description, create and
// update write it again from the object. The contents are handled elsewhere, by
// sc_hsm_emu_store_data and sc_hsm_emu_delete_object.
int sc_hsm_emu_update_any_df(sc_profile_t *, struct sc_pkcs15_card *p15card, unsigned int op,
                             struct sc_pkcs15_object *obj)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    // A macro, not a lambda, so that the compiler still checks each format against its arguments.
#define log1(...)                                                                                            \
    sc_do_log(ctx, SC_LOG_DEBUG_VERBOSE_TOOL, __FILE__, __LINE__, "sc_hsm_emu_update_any_df", __VA_ARGS__)
    log1("called\n");
    const unsigned int cls = obj->type & SC_PKCS15_TYPE_CLASS_MASK;
    int r = SC_SUCCESS;
    switch (op) {
    case SC_AC_OP_ERASE:
        sc_log(ctx, "Update DF; erase object('%s',type:%X)", obj->label, obj->type);
        switch (cls) {
        case SC_PKCS15_TYPE_PRKEY:
            r = sc_hsm_delete_ef(
                card, PRKD_PREFIX,
                static_cast<u8>(static_cast<struct sc_pkcs15_prkey_info *>(obj->data)->key_reference));
            break;
        case SC_PKCS15_TYPE_CERT: {
            auto *cert_info = static_cast<struct sc_pkcs15_cert_info *>(obj->data);
            if (in_ca_file(cert_info->path))
                r = sc_hsm_delete_ef(card, CD_PREFIX, cert_info->path.value[cert_info->path.len - 1]);
            break;
        }
        case SC_PKCS15_TYPE_DATA_OBJECT: {
            auto *data_info = static_cast<struct sc_pkcs15_data_info *>(obj->data);
            r = data_info->path.len >= 2 ? sc_hsm_delete_ef(card, DCOD_PREFIX, data_info->path.value[1])
                                         : SC_ERR_INVALID_ARGUMENTS;
            break;
        }
        // A public key has no description file, so erasing one succeeds with nothing to do;
        // creation below treats it the same way.
        case SC_PKCS15_TYPE_PUBKEY:
            break;
        default:
            r = SC_ERR_NOT_SUPPORTED;
        }
        break;
    case SC_AC_OP_CREATE:
    case SC_AC_OP_UPDATE:
        sc_log(ctx, "Update DF; create object('%s',type:%X)", obj->label, obj->type);
        switch (cls) {
        case SC_PKCS15_TYPE_PRKEY:
            r = sc_hsm_emu_update_prkd(p15card, obj);
            break;
        case SC_PKCS15_TYPE_CERT:
            r = sc_hsm_emu_update_cd(p15card, obj);
            break;
        case SC_PKCS15_TYPE_DATA_OBJECT:
            r = sc_hsm_emu_update_dcod(p15card, obj);
            break;
        case SC_PKCS15_TYPE_PUBKEY:
            break;
        default:
            r = SC_ERR_NOT_SUPPORTED;
        }
        break;
    default:
        r = SC_ERR_NOT_SUPPORTED;
    }
    // A positive result is no error code, so it is printed as a bare number; zero and negative
    // values also get their text.
    if (r > 0)
        log1("returning with: %d\n", r);
    else
        log1("returning with: %d (%s)\n", r, sc_strerror(r));
#undef log1
    return r;
}

// Deletes the file with the object's contents; its description goes through the erase branch of
// sc_hsm_emu_update_any_df. Public keys have no file here, so deleting one succeeds at once.
int sc_hsm_emu_delete_object(sc_profile_t *, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj,
                             const sc_path_t *path)
{
    sc_card_t *card = p15card->card;
    sc_context_t *ctx = card->ctx;
    SC_FUNC_CALLED(ctx);
    int r;
    switch (obj->type & SC_PKCS15_TYPE_CLASS_MASK) {
    case SC_PKCS15_TYPE_PRKEY:
        r = sc_hsm_delete_ef(
            card, KEY_PREFIX,
            static_cast<u8>(static_cast<struct sc_pkcs15_prkey_info *>(obj->data)->key_reference));
        break;
    case SC_PKCS15_TYPE_PUBKEY:
        r = SC_SUCCESS;
        break;
    case SC_PKCS15_TYPE_CERT: {
        auto *cert_info = static_cast<struct sc_pkcs15_cert_info *>(obj->data);
        // The prefix is taken from the path as well as the number, so the one call serves both
        // end-entity and CA certificates.
        r = cert_info->path.len >= 2
                ? sc_hsm_delete_ef(card, cert_info->path.value[0], cert_info->path.value[1])
                : SC_ERR_INVALID_ARGUMENTS;
        break;
    }
    case SC_PKCS15_TYPE_DATA_OBJECT:
        // Uses the path given by the caller, since the file may be under either the public or the
        // protected data prefix.
        r = sc_delete_file(card, path);
        break;
    default:
        r = SC_ERR_CLASS_NOT_SUPPORTED;
    }
    SC_FUNC_RETURN(ctx, r);
}

// The braces set every member to null first, so operations not assigned below are null pointers
// and not leftover values.
struct sc_pkcs15init_operations sc_pkcs15init_sc_hsm_operations = [] {
    struct sc_pkcs15init_operations ops {
    };
    ops.create_key = sc_hsm_create_key;
    ops.store_key = sc_hsm_store_key;
    ops.generate_key = sc_hsm_generate_key;
    ops.delete_object = sc_hsm_emu_delete_object;
    ops.emu_update_any_df = sc_hsm_emu_update_any_df;
    ops.emu_store_data = sc_hsm_emu_store_data;
    return ops;
}();

} // namespace

// The one symbol here with C linkage, through which the table is reached. It returns the address
// of a static object: each caller gets the same table and must not free it.
extern "C" struct sc_pkcs15init_operations *sc_pkcs15init_get_sc_hsm_ops(void)
{
    return &sc_pkcs15init_sc_hsm_operations;
}
