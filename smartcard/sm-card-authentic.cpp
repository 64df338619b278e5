/* sm-card-authentic: runs the GlobalPlatform channel for AuthentIC cards, diversifying the
 * static keys from the master key and the card's diversification data. Neither the master
 * key nor a derived key reaches the log. */
#include "sm-card-authentic.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "sm-common.h"
#include "sm-global-platform.h"

namespace
{

// Opens a secure channel and wraps commands for it, and derives the three static keys the channel
// starts from. When initial data is given, the entry point first runs the authentication, passing
// the key derivation along as a callback, and then acts on the requested command. The steps share
// the session state inside sm, so the keys must be in place before a command is wrapped. The
// helper below takes the command from cmd_data and refuses a null one.
int sm_authentic_encode_apdu(sc_context_t *ctx, struct sm_context *sm)
{
    SC_FUNC_CALLED(ctx);
    auto *apdu = static_cast<sc_apdu_t *>(sm->cmd_data);
    if (apdu == nullptr) SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    int rv = sm_gp_securize_apdu(ctx, sm, nullptr, apdu);
    SC_TEST_RET(ctx, rv, "SM encode APDU: securize error");
    SC_FUNC_RETURN(ctx, rv);
}

} // namespace

extern "C" int sm_oberthur_diversify_keyset(sc_context_t *ctx, struct sm_context *sm,
                                            const unsigned char *idata, size_t idata_len)
{
    SC_FUNC_CALLED(ctx);
    if (sm == nullptr) SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    struct gp_session_state *gp = &sm->session.gp;
    // These point into the session, so writing through them changes gp itself. Their order matches
    // both the layout of a 48-byte KMC and the counter 1 to 3 used in the derivation.
    unsigned char *keys[3] = {gp->static_enc, gp->static_mac, gp->static_kek};

    // A KMC of 48 bytes already holds the three keys, at offsets 0, 16 and 32. The diversification
    // data is not looked at on this path and may be null.
    if (gp->kmc_len == 48) {
        for (int i = 0; i < 3; i++)
            memcpy(keys[i], gp->kmc + 16 * i, 16);
        SC_FUNC_RETURN(ctx, SC_SUCCESS);
    }

    unsigned char master[16];
    // A 16-byte KMC in the session takes precedence; the configuration is read only when the
    // length is 0. Any other length, such as 24, is refused.
    if (gp->kmc_len == 16) {
        memcpy(master, gp->kmc, 16);
    } else if (gp->kmc_len == 0) {
        size_t len = 0;
        int rv = sc_conf_get_bytes(ctx, SM_AUTHENTIC_CONF_BLOCK, SM_AUTHENTIC_CONF_DEFAULT_KMC, master,
                                   sizeof master, &len);
        // Without an operator-supplied key there is nothing sound to derive from.
        if (rv == SC_ERR_OBJECT_NOT_FOUND) SC_TEST_RET(ctx, SC_ERR_INVALID_DATA, "no default KMC configured");
        // A short setting is refused as well, because the rest of master would be uninitialised.
        // Part of a key may have been read by then, hence the wipe.
        if (rv < 0 || len != sizeof master) {
            OPENSSL_cleanse(master, sizeof master);
            SC_TEST_RET(ctx, SC_ERR_INVALID_DATA, "GP init session: invalid KMC data");
        }
    } else {
        SC_TEST_RET(ctx, SC_ERR_INVALID_DATA, "GP init session: invalid KMC data");
    }
    // Bytes 6 to 9 of the diversification data are read below.
    if (idata == nullptr || idata_len < 10) {
        OPENSSL_cleanse(master, sizeof master);
        SC_TEST_RET(ctx, SC_ERR_INVALID_ARGUMENTS, "GP init session: no diversification data");
    }

    int rv = SC_SUCCESS;
    for (unsigned char i = 1; i <= 3; i++) {
        const unsigned char *d = idata + 6;
        // The halves differ only in F0 and 0F. With d = 11 22 33 44 and i = 2 the block is 00 00
        // 11 22 33 44 F0 02, then 00 00 11 22 33 44 0F 02; its encryption under master becomes
        // static_mac.
        unsigned char block[16] = {0x00, 0x00, d[0], d[1], d[2], d[3], 0xF0, i,
                                   0x00, 0x00, d[0], d[1], d[2], d[3], 0x0F, i};
        unsigned char *out = nullptr;
        size_t out_len = 0;
        rv = sm_encrypt_des_ecb3(master, block, sizeof block, &out, &out_len);
        if (rv < 0 || out_len != 16) {
            if (out != nullptr) OPENSSL_cleanse(out, out_len);
            free(out);
            // A wrong length with a success code becomes -1, so a loop cut short cannot report
            // success.
            rv = rv < 0 ? rv : -1;
            SC_LOG_ERROR(ctx, "GP init session: cannot derivate key", rv);
            // Leaving by break still reaches the wipe of master. Keys stored by earlier passes
            // remain in the session, so the set is usable only when the function succeeds.
            break;
        }
        memcpy(keys[i - 1], out, 16);
        OPENSSL_cleanse(out, out_len);
        free(out);
    }
    OPENSSL_cleanse(master, sizeof master);
    SC_FUNC_RETURN(ctx, rv);
}

extern "C" int sm_authentic_get_apdus(sc_context_t *ctx, struct sm_context *sm,
                                      const unsigned char *init_data, size_t init_len,
                                      struct remote_apdu_list *rdata)
{
    SC_FUNC_CALLED(ctx);
    if (sm == nullptr) SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    sc_log(ctx, "SM get APDUs: command 0x%X, card serial %s\n", sm->cmd,
           sc_dump_hex(sm->serialnr.value, sm->serialnr.len));

    int rv = SC_SUCCESS;
    // A failed authentication returns here, before the switch, so no command is wrapped for a
    // channel that did not open.
    if (init_data != nullptr) {
        rv = sm_gp_external_authentication(ctx, sm, init_data, init_len, rdata, sm_oberthur_diversify_keyset);
        SC_TEST_RET(ctx, rv, "SM get APDUs: cannot authenticate card");
    }

    switch (sm->cmd) {
    // Authentication has already run above, so only its result is left to report; without initial
    // data that is 0.
    case SM_CMD_EXTERNAL_AUTH:
        SC_FUNC_RETURN(ctx, init_data != nullptr ? rv : 0);
    case SM_CMD_APDU_WRAP:
        rv = sm_authentic_encode_apdu(ctx, sm);
        SC_TEST_RET(ctx, rv, "SM get APDUs: cannot encode APDU");
        SC_FUNC_RETURN(ctx, rv);
    default:
        SC_TEST_RET(ctx, SC_ERR_NOT_SUPPORTED, "unsupported SM command");
    }
    SC_FUNC_RETURN(ctx, SC_ERR_NOT_SUPPORTED);
}
