/* The framework's side of secure messaging: the remote-APDU list that modules fill through
 * its allocation callback, and the opening of a session block from the operator's
 * configuration (static keys, master key, terminal serial number, fresh terminal secrets). */
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace
{

// Provides the storage that secure messaging works on: a linked list of remote APDUs and the
// session block in sm_context. A list is initialised first, which installs the allocator below,
// then filled through that callback and finally released. Opening a session clears the block,
// loads keys from the named configuration block and wipes everything again if a step fails, so no
// half-filled session remains. CWA sessions also draw fresh random values, while GP sessions
// accept missing keys.
int remote_apdu_alloc(struct remote_apdu_list *list, struct remote_apdu **out)
{
    if (list == nullptr || out == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    auto *entry = static_cast<remote_apdu *>(calloc(1, sizeof(remote_apdu)));
    if (entry == nullptr) return SC_ERR_OUT_OF_MEMORY;
    // The APDU points into its own entry, so an entry must not be copied or moved while in use.
    entry->apdu.data = entry->sbuf;
    entry->apdu.data_room = sizeof entry->sbuf;
    entry->apdu.resp = entry->rbuf;
    entry->apdu.resplen = sizeof entry->rbuf;
    // Appended, so the framework sends them in the order the module made them.
    remote_apdu **tail = &list->head;
    // Walking the links rather than the entries lets an empty list need no special case.
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = entry;
    list->count++;
    *out = entry;
    return SC_SUCCESS;
}

// A required key of exactly `size` bytes.
int conf_key(sc_context_t *ctx, const char *block, const char *name, u8 *out, size_t size, bool required)
{
    size_t len = 0;
    int r = sc_conf_get_bytes(ctx, block, name, out, size, &len);
    // An absent optional key leaves out untouched; the session openers have zeroed it beforehand.
    if (r == SC_ERR_OBJECT_NOT_FOUND && !required) return SC_SUCCESS;
    // A shorter value is an error too: 8 bytes for a 16-byte key are wiped, not used.
    if (r == SC_SUCCESS && len != size) r = SC_ERR_INVALID_DATA;
    if (r < 0) {
        OPENSSL_cleanse(out, size);
        sc_log(ctx, "SM session: setting %s.%s missing or not %zu bytes: %d (%s)\n", block, name, size, r,
               sc_strerror(r));
    }
    return r;
}

} // namespace

extern "C" void sc_remote_apdu_list_init(struct remote_apdu_list *list)
{
    if (list == nullptr) return;
    memset(list, 0, sizeof *list);
    list->alloc = remote_apdu_alloc;
}

extern "C" void sc_remote_apdu_list_release(struct remote_apdu_list *list)
{
    if (list == nullptr) return;
    for (remote_apdu *e = list->head; e != nullptr;) {
        // The link must be read first, because the wipe covers the whole entry, next included.
        remote_apdu *next = e->next;
        OPENSSL_cleanse(e, sizeof *e);
        free(e);
        e = next;
    }
    // The alloc callback stays installed, so the list can be filled again.
    list->head = nullptr;
    list->count = 0;
}

extern "C" int sc_sm_cwa_session_open(sc_context_t *ctx, struct sm_context *sm, const char *block)
{
    if (ctx == nullptr || sm == nullptr || block == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    cwa_session_state *s = &sm->session.cwa;
    OPENSSL_cleanse(&sm->session, sizeof sm->session);
    s->cwa_keyset.sdo_reference = static_cast<uint32_t>(sc_conf_get_int(ctx, block, "sdo_reference", 0));
    int r = conf_key(ctx, block, "enc", s->cwa_keyset.enc, sizeof s->cwa_keyset.enc, true);
    // Each step runs only if those before it succeeded, so r keeps the first error.
    if (r == 0) r = conf_key(ctx, block, "mac", s->cwa_keyset.mac, sizeof s->cwa_keyset.mac, true);
    if (r == 0) r = conf_key(ctx, block, "sn_ifd", s->ifd_sn, sizeof s->ifd_sn, true);
    // RAND_bytes returns 1 on success; any other result ends the opening.
    if (r == 0 &&
        (RAND_bytes(s->ifd_rnd, sizeof s->ifd_rnd) != 1 || RAND_bytes(s->ifd_k, sizeof s->ifd_k) != 1))
        r = SC_ERR_SM_RAND_FAILED;
    if (r < 0) OPENSSL_cleanse(&sm->session, sizeof sm->session);
    return r;
}

extern "C" int sc_sm_gp_session_open(sc_context_t *ctx, struct sm_context *sm, const char *block)
{
    if (ctx == nullptr || sm == nullptr || block == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    gp_session_state *s = &sm->session.gp;
    OPENSSL_cleanse(&sm->session, sizeof sm->session);
    s->level = sc_conf_get_int(ctx, block, "level", SM_GP_LEVEL_CMAC_ENC);
    s->index = sc_conf_get_int(ctx, block, "index", 0);
    // The master key is stored with the length it has; the module judges what it can use.
    size_t kmc_len = 0;
    int r = sc_conf_get_bytes(ctx, block, "kmc", s->kmc, sizeof s->kmc, &kmc_len);
    // No master key is allowed and shows as kmc_len 0; other errors skip the static keys and wipe
    // the session.
    if (r == SC_ERR_OBJECT_NOT_FOUND) {
        r = SC_SUCCESS;
        kmc_len = 0;
    }
    s->kmc_len = kmc_len;
    if (r == 0) r = conf_key(ctx, block, "enc", s->static_enc, sizeof s->static_enc, false);
    if (r == 0) r = conf_key(ctx, block, "mac", s->static_mac, sizeof s->static_mac, false);
    if (r == 0) r = conf_key(ctx, block, "kek", s->static_kek, sizeof s->static_kek, false);
    if (r < 0) OPENSSL_cleanse(&sm->session, sizeof sm->session);
    return r;
}

// Clears only the session block and leaves the rest of sm_context alone; a null sm is accepted.
extern "C" void sc_sm_session_wipe(struct sm_context *sm)
{
    if (sm != nullptr) OPENSSL_cleanse(&sm->session, sizeof sm->session);
}
