/* pkcs15-dnie: presents the identity card as a PKCS #15 token. It reads EF.TokenInfo and
 * EF.ODF itself, accepts only the expected issuer, registers and parses the directory files
 * the card's view needs, then adjusts the objects: a default authentication identifier for
 * private objects, certificates read whole, no public-key objects. */
#include "pkcs15-dnie.h"

#include <cstring>

namespace
{

// Builds the token view in a single run that both entry points end in, sc_pkcs15emu_dnie_init. One
// stack buffer serves two reads by dump_ef: first the token information, which decides whether the
// card is accepted, then the object directory, which parse_odf turns into entries of the token's
// df_list. Parsing those entries fills obj_list, and the last loop edits that list, so the steps
// cannot change places. Failures up to the object directory end the run, while a directory file
// that fails to parse is only logged.
constexpr size_t work_room = 1024;

// Template for one entry of the object directory, a choice among nine context tags. It stays
// constant because formatting writes pointers into the entries, so parse_odf works on a copy. The
// order must match odf_indexes.
const struct sc_asn1_entry c_asn1_odf[] = {
    {"privateKeys", SC_ASN1_STRUCT, SC_ASN1_CTX_CONS(0), 0, nullptr, nullptr},
    {"publicKeys", SC_ASN1_STRUCT, SC_ASN1_CTX_CONS(1), 0, nullptr, nullptr},
    {"trustedPublicKeys", SC_ASN1_STRUCT, SC_ASN1_CTX_CONS(2), 0, nullptr, nullptr},
    {"secretKeys", SC_ASN1_STRUCT, SC_ASN1_CTX_CONS(3), 0, nullptr, nullptr},
    {"certificates", SC_ASN1_STRUCT, SC_ASN1_CTX_CONS(4), 0, nullptr, nullptr},
    {"trustedCertificates", SC_ASN1_STRUCT, SC_ASN1_CTX_CONS(5), 0, nullptr, nullptr},
    {"usefulCertificates", SC_ASN1_STRUCT, SC_ASN1_CTX_CONS(6), 0, nullptr, nullptr},
    {"dataObjects", SC_ASN1_STRUCT, SC_ASN1_CTX_CONS(7), 0, nullptr, nullptr},
    {"authObjects", SC_ASN1_STRUCT, SC_ASN1_CTX_CONS(8), 0, nullptr, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Translates the position of the matched choice into the framework's directory type: position 4,
// tag 4, gives SC_PKCS15_CDF. A row added or moved in c_asn1_odf needs the same change here.
const unsigned int odf_indexes[] = {
    SC_PKCS15_PRKDF,       SC_PKCS15_PUKDF,      SC_PKCS15_PUKDF_TRUSTED, SC_PKCS15_SKDF, SC_PKCS15_CDF,
    SC_PKCS15_CDF_TRUSTED, SC_PKCS15_CDF_USEFUL, SC_PKCS15_DODF,          SC_PKCS15_AODF,
};

bool is_dnie(sc_card_t *card)
{
    // The pointers are tested before strcmp reads the name. The match must return exactly 1, so an
    // error code from it does not count as a match.
    return card->driver != nullptr && card->driver->short_name != nullptr &&
           strcmp(card->driver->short_name, "dnie") == 0 && dnie_match_card(card) == 1;
}

// Reads a whole transparent file by path. On entry len holds the room in buf, on success the
// number of bytes read; on failure it keeps its old value.
int dump_ef(sc_card_t *card, const char *path_text, u8 *buf, size_t *len)
{
    sc_path_t path;
    sc_format_path(path_text, &path);
    sc_file_t *file = nullptr;
    int r = sc_select_file(card, &path, &file);
    if (r < 0) {
        sc_file_free(file);
        return r;
    }
    // A file larger than the buffer is refused, not cut: with 1024 bytes of room, a size of 1025
    // gives SC_ERR_BUFFER_TOO_SMALL. A truncated structure would fail later in the decoder with a
    // less clear error.
    if (file->size > *len) {
        sc_file_free(file);
        return SC_ERR_BUFFER_TOO_SMALL;
    }
    r = sc_read_binary(card, 0, buf, file->size, 0);
    sc_file_free(file);
    if (r < 0) return r;
    *len = static_cast<size_t>(r);
    return SC_SUCCESS;
}

int parse_odf(struct sc_pkcs15_card *p15, const u8 *buf, size_t len)
{
    sc_context_t *ctx = p15->card->ctx;
    // Nine choices and the terminating null entry; a new row in c_asn1_odf needs a larger array.
    struct sc_asn1_entry asn1_odf[10];
    struct sc_asn1_entry asn1_obj_or_path[] = {
        {"path", SC_ASN1_PATH, SC_ASN1_TAG_SEQUENCE, 0, nullptr, nullptr},
        {nullptr, 0, 0, 0, nullptr, nullptr},
    };
    sc_path_t path;
    sc_copy_asn1_entry(c_asn1_odf, asn1_odf);
    // All the choices share one inner template, so whichever matches leaves its result in the same
    // path variable.
    for (int i = 0; asn1_odf[i].name != nullptr; i++)
        sc_format_asn1_entry(asn1_odf + i, asn1_obj_or_path, nullptr, 0);
    sc_format_asn1_entry(asn1_obj_or_path, &path, nullptr, 0);
    sc_path_t parent;
    // Directory entries may hold relative paths, which are resolved against this directory before
    // they are registered.
    sc_format_path("3F005015", &parent);

    const u8 *p = buf;
    size_t left = len;
    while (left > 0) {
        // Cleared for each entry, so that fields the decoder does not set cannot carry over from
        // the entry before.
        memset(&path, 0, sizeof path);
        int r = sc_asn1_decode_choice(ctx, asn1_odf, p, left, &p, &left);
        // The end-of-contents result closes the list normally, even with bytes left in the buffer.
        if (r == SC_ERR_END_OF_CONTENTS) break;
        if (r < 0) return r;
        // A result that is not negative is the index of the matched choice, and the decoder has
        // already moved p and left to the next entry.
        int type = r;
        r = sc_pkcs15_make_absolute_path(&parent, &path);
        if (r < 0) return r;
        r = sc_pkcs15_add_df(p15, odf_indexes[type], &path);
        if (r != 0) return r;
    }
    return SC_SUCCESS;
}

int sc_pkcs15emu_dnie_init(struct sc_pkcs15_card *p15)
{
    sc_card_t *card = p15->card;
    sc_context_t *ctx = card->ctx;
    SC_FUNC_CALLED(ctx);
    if (!is_dnie(card)) return SC_ERR_WRONG_CARD;

    // The new file object is allocated before the old one is released, so running out of memory
    // leaves file_app as it was. Afterwards the token owns the new object.
    sc_file_t *app = sc_file_new();
    if (app == nullptr) SC_FUNC_RETURN(ctx, SC_ERR_OUT_OF_MEMORY);
    sc_format_path("3F00", &app->path);
    sc_file_free(p15->file_app);
    p15->file_app = app;

    u8 buf[work_room];
    size_t len = sizeof buf;
    int r = dump_ef(card, "3F0050155032", buf, &len);
    if (r < 0) {
        sc_log(ctx, "Reading of EF.TOKENINFO failed: %d\n", r);
        SC_FUNC_RETURN(ctx, r);
    }
    r = sc_pkcs15_parse_tokeninfo(ctx, p15->tokeninfo, buf, len);
    if (r < 0) {
        sc_log(ctx, "Decoding of EF.TOKENINFO failed: %d\n", r);
        SC_FUNC_RETURN(ctx, r);
    }
    const char *manufacturer = p15->tokeninfo->manufacturer_id;
    if (manufacturer == nullptr || strcmp(manufacturer, "DGP-FNMT") != 0)
        SC_FUNC_RETURN(ctx, SC_ERR_WRONG_CARD);

    // Reset because dump_ef has replaced len with the length of the token information. Without
    // this, an object directory longer than that would be refused as too large.
    len = sizeof buf;
    r = dump_ef(card, "3F0050155031", buf, &len);
    if (r < 0) {
        sc_log(ctx, "Reading of ODF failed: %d\n", r);
        SC_FUNC_RETURN(ctx, r);
    }
    r = parse_odf(p15, buf, len);
    if (r < 0) {
        sc_log(ctx, "Decoding of ODF failed: %d\n", r);
        SC_FUNC_RETURN(ctx, r);
    }

    for (struct sc_pkcs15_df *df = p15->df_list; df != nullptr; df = df->next) {
        const char *what = nullptr;
        switch (df->type) {
        case SC_PKCS15_PRKDF:
            what = "Decoding of EF.PrKDF (%s) failed: %d\n";
            break;
        case SC_PKCS15_PUKDF:
            what = "Decoding of EF.PuKDF (%s) failed: %d\n";
            break;
        case SC_PKCS15_CDF:
            what = "Decoding of EF.CDF (%s) failed: %d\n";
            break;
        case SC_PKCS15_DODF:
            what = "Decoding of EF.DODF (%s) failed: %d\n";
            break;
        // This continue belongs to the for loop. Trusted and useful certificates, secret keys and
        // authentication objects stay registered in df_list but are not parsed here.
        default:
            continue;
        }
        r = sc_pkcs15_parse_df(p15, df);
        // The error goes no further than the log, so one unreadable directory does not hide the
        // objects of the others.
        if (r != SC_SUCCESS) sc_log(ctx, what, sc_print_path(&df->path), r);
    }

    for (struct sc_pkcs15_object *obj = p15->obj_list; obj != nullptr;) {
        // Saved first: the object may be released below.
        struct sc_pkcs15_object *next = obj->next;
        // An identifier that came from the directory is kept; only an empty one is replaced by the
        // single byte 01.
        if ((obj->flags & SC_PKCS15_CO_FLAG_PRIVATE) != 0 && obj->auth_id.len == 0) {
            obj->auth_id.value[0] = 0x01;
            obj->auth_id.len = 1;
        }
        // A count of -1 stands for the whole file, in place of any length the directory gave.
        if (obj->df != nullptr && obj->df->type == SC_PKCS15_CDF && obj->data != nullptr)
            static_cast<struct sc_pkcs15_cert_info *>(obj->data)->path.count = -1;
        // The object is unlinked from the token's list before it is freed, as the list would
        // otherwise keep a dangling pointer.
        if (obj->df != nullptr && obj->df->type == SC_PKCS15_PUKDF) {
            sc_pkcs15_remove_object(p15, obj);
            sc_pkcs15_free_object(obj);
        }
        obj = next;
    }
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

} // namespace

// The option flag skips only the match made here. sc_pkcs15emu_dnie_init runs is_dnie in either
// case, so a foreign card is still refused with SC_ERR_WRONG_CARD.
extern "C" int sc_pkcs15emu_dnie_init_ex(struct sc_pkcs15_card *p15card, struct sc_pkcs15emu_opt *opts)
{
    if (p15card == nullptr || p15card->card == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    sc_context_t *ctx = p15card->card->ctx;
    SC_FUNC_CALLED(ctx);
    int r;
    if (opts != nullptr && (opts->flags & SC_PKCS15EMU_FLAGS_NO_CHECK) != 0)
        r = sc_pkcs15emu_dnie_init(p15card);
    else if (dnie_match_card(p15card->card) == 0)
        r = SC_ERR_WRONG_CARD;
    else
        r = sc_pkcs15emu_dnie_init(p15card);
    SC_FUNC_RETURN(ctx, r);
}

#ifdef CARDMODS_EMULATOR_MODULE
extern "C" const char *sc_driver_version(void)
{
    return "0.12.3-svn";
}

// Takes no options, so the full is_dnie test, driver name included, comes before any other work on
// the token.
extern "C" int bind(struct sc_pkcs15_card *p15card)
{
    if (p15card == nullptr || p15card->card == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    if (!is_dnie(p15card->card)) return SC_ERR_WRONG_CARD;
    return sc_pkcs15emu_dnie_init(p15card);
}
#endif
