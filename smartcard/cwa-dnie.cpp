/* cwa-dnie: fills the CWA engine's provider with the identity card's data sources (the
 * operator's terminal profile, the card's own certificates and serial number) and carries
 * the card's APDUs: wrapped while the channel is open, split into ENVELOPE commands when
 * too long, retried when the card reports a secure-messaging error. */
#include "cwa-dnie.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Both the size of the buffer that dnie_transmit_apdu allocates and the length that
// dnie_transmit_apdu_internal declares for it, so the two must stay one constant.
constexpr size_t response_room = 2048;

const u8 root_ca_keyref[] = {0x02, 0x0F};
const u8 icc_priv_keyref[] = {0x02, 0x1F};

// Shared by every card of the process; rewritten by each request.
u8 sn_icc[8];
u8 ifd_keyref[12];

cwa_provider_t *provider_of(sc_card_t *card)
{
    // A card without driver data has no provider, and callers have to expect null.
    auto *data = static_cast<dnie_driver_data *>(card->drv_data);
    return data != nullptr ? data->cwa_provider : nullptr;
}

int channel_state(sc_card_t *card)
{
    // Without a provider the channel counts as closed, so commands go out unwrapped.
    cwa_provider_t *p = provider_of(card);
    return p != nullptr ? p->status : CWA_SM_NONE;
}

// A terminal-profile setting of exactly `size` bytes, owned by the configuration.
int profile_bytes(sc_card_t *card, const char *name, size_t size, const u8 **out)
{
    size_t len = 0;
    int r = sc_conf_get_blob(card->ctx, DNIE_CONF_BLOCK, name, out, &len);
    // A setting of the wrong length is an error just like a missing one, so callers can use a
    // fixed size without checking it again.
    if (r == 0 && len != size) r = SC_ERR_INVALID_DATA;
    if (r < 0) sc_log(card->ctx, "terminal profile: setting %s missing or not %zu bytes\n", name, size);
    return r;
}

// Gives out a pointer into the configuration, not a copy. The const is cast away to fit the
// provider's callback type; the receiver must neither write to the bytes nor free them. The
// outputs are left alone on failure.
int hand_out(sc_card_t *card, const char *name, size_t size, u8 **buf, size_t *len)
{
    if (card == nullptr || buf == nullptr || len == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    const u8 *p = nullptr;
    int r = profile_bytes(card, name, size, &p);
    if (r < 0) return r;
    *buf = const_cast<u8 *>(p);
    *len = size;
    return SC_SUCCESS;
}

// An RSA key in a new container from the configured numbers; d only for the terminal.
int build_rsa(sc_card_t *card, const char *n_name, const char *e_name, const char *d_name, EVP_PKEY **out)
{
    if (card == nullptr || out == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    sc_context_t *ctx = card->ctx;
    const u8 *n = nullptr, *e = nullptr, *d = nullptr;
    // Each lookup runs only if the one before succeeded. The modulus must have 128 bytes (1024
    // bits), the public exponent 3 and the private one 128.
    int r = profile_bytes(card, n_name, 128, &n);
    if (r == 0) r = profile_bytes(card, e_name, 3, &e);
    if (r == 0 && d_name != nullptr) r = profile_bytes(card, d_name, 128, &d);
    if (r < 0) return r;

    RSA *rsa = RSA_new();
    EVP_PKEY *key = EVP_PKEY_new();
    BIGNUM *bn = BN_bin2bn(n, 128, nullptr), *be = BN_bin2bn(e, 3, nullptr);
    // The private exponent goes into a secure BIGNUM, which OpenSSL places in its secure heap when
    // one is set up. For a public key d is null and bd stays null.
    BIGNUM *bd = d != nullptr ? BN_secure_new() : nullptr;
    // A failed conversion resets bd to null, so the common check below notices that d was given
    // but has no number.
    if (bd != nullptr && BN_bin2bn(d, 128, bd) == nullptr) {
        BN_clear_free(bd);
        bd = nullptr;
    }
    if (rsa == nullptr || key == nullptr || bn == nullptr || be == nullptr ||
        (d != nullptr && bd == nullptr)) {
        // The OpenSSL free functions accept null, so this branch releases whatever was created.
        // BN_clear_free also wipes the private exponent.
        RSA_free(rsa);
        EVP_PKEY_free(key);
        BN_free(bn);
        BN_free(be);
        BN_clear_free(bd);
        SC_TEST_RET(ctx, SC_ERR_OUT_OF_MEMORY, "Cannot create data for the key");
    }
    // On success the three numbers belong to rsa. On failure they still belong to this function,
    // which is why they are freed one by one here but not in the next branch.
    if (RSA_set0_key(rsa, bn, be, bd) != 1) {
        BN_free(bn);
        BN_free(be);
        BN_clear_free(bd);
        RSA_free(rsa);
        EVP_PKEY_free(key);
        SC_TEST_RET(ctx, SC_ERR_INTERNAL, "Cannot set the key numbers");
    }
    // Success moves rsa into the container, so the caller later frees just the EVP_PKEY.
    if (EVP_PKEY_assign_RSA(key, rsa) != 1) {
        RSA_free(rsa);
        EVP_PKEY_free(key);
        SC_TEST_RET(ctx, SC_ERR_INTERNAL, "Cannot put the key into its container");
    }
    *out = key;
    return SC_SUCCESS;
}

int dnie_read_certificate(sc_card_t *card, const char *path_text, X509 **cert)
{
    sc_context_t *ctx = card->ctx;
    auto *path = static_cast<sc_path_t *>(calloc(1, sizeof(sc_path_t)));
    if (path == nullptr) SC_TEST_RET(ctx, SC_ERR_OUT_OF_MEMORY, "Cannot create path");
    sc_format_path(path_text, path);
    sc_file_t *file = nullptr;
    u8 *bytes = nullptr;
    size_t len = 0;
    int r = dnie_read_file(card, path, &file, &bytes, &len);
    // Neither the path nor the file record is needed once the read is over, so both are released
    // before the result is looked at.
    free(path);
    sc_file_free(file);
    if (r < 0) {
        free(bytes);
        SC_TEST_RET(ctx, r, "Cannot get intermediate CA cert");
    }
    // d2i_X509 advances the pointer it is given. The copy lets it move while bytes keeps the
    // address that has to be freed.
    const u8 *p = bytes;
    // dnie_read_file reports success with a null buffer for a directory; that case ends in the
    // same error as data that doesn't parse. The parsed certificate doesn't refer to the buffer,
    // which can be freed right away.
    X509 *x = bytes != nullptr ? d2i_X509(nullptr, &p, static_cast<long>(len)) : nullptr;
    free(bytes);
    if (x == nullptr) SC_TEST_RET(ctx, SC_ERR_WRONG_KIND, "Readed data is not a certificate");
    *cert = x;
    return SC_SUCCESS;
}

int dnie_create_pre_ops(sc_card_t *card, cwa_provider_t *)
{
    if (card == nullptr || card->ctx == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    if (card->type != SC_CARD_TYPE_DNIE_USER)
        SC_TEST_RET(card->ctx, SC_ERR_CARD_NOT_SUPPORTED, "Invalid card type");
    sc_serial_number_t serial;
    // The serial itself is discarded. What counts is the result: a card that cannot report its
    // serial makes this step fail.
    return sc_card_ctl(card, SC_CARDCTL_GET_SERIALNR, &serial);
}

int dnie_get_icc_intermediate_ca_cert(sc_card_t *card, X509 **cert)
{
    if (card == nullptr || card->ctx == nullptr || cert == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    // On success the caller owns the certificate and releases it with X509_free.
    return dnie_read_certificate(card, "3F006020", cert);
}

int dnie_get_icc_cert(sc_card_t *card, X509 **cert)
{
    if (card == nullptr || card->ctx == nullptr || cert == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    return dnie_read_certificate(card, "3F00601F", cert);
}

int dnie_get_root_ca_pubkey(sc_card_t *card, EVP_PKEY **key)
{
    // The null name means that no private exponent is looked up, so the key is a public one.
    return build_rsa(card, "icc_root_ca_modulus", "icc_root_ca_public_exponent", nullptr, key);
}

int dnie_get_ifd_privkey(sc_card_t *card, EVP_PKEY **key)
{
    return build_rsa(card, "ifd_modulus", "ifd_public_exponent", "ifd_private_exponent", key);
}

int dnie_get_cvc_ca_cert(sc_card_t *card, u8 **cert, size_t *len)
{
    // The length is part of the check: a configured certificate of 209 or 211 bytes is refused
    // here.
    return hand_out(card, "C_CV_CA_CS_AUT_cert", 210, cert, len);
}

int dnie_get_cvc_ifd_cert(sc_card_t *card, u8 **cert, size_t *len)
{
    return hand_out(card, "C_CV_IFDUser_AUT_cert", 209, cert, len);
}

// Serves the fixed references without copying them. The arrays are constant, so the receiver must
// not write through the pointer.
int hand_out_constant(const u8 *ref, size_t size, u8 **buf, size_t *len)
{
    if (buf == nullptr || len == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    *buf = const_cast<u8 *>(ref);
    *len = size;
    return SC_SUCCESS;
}

int dnie_get_root_ca_pubkey_ref(sc_card_t *, u8 **buf, size_t *len)
{
    return hand_out_constant(root_ca_keyref, sizeof root_ca_keyref, buf, len);
}

int dnie_get_intermediate_ca_pubkey_ref(sc_card_t *card, u8 **buf, size_t *len)
{
    return hand_out(card, "cvc_intca_keyref", 8, buf, len);
}

// Four zero bytes and the terminal serial number: derived, so the two never disagree.
int dnie_get_ifd_pubkey_ref(sc_card_t *card, u8 **buf, size_t *len)
{
    if (card == nullptr || buf == nullptr || len == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    const u8 *sn = nullptr;
    // Read before the shared buffer is touched, so a failed lookup leaves the previous reference
    // whole.
    int r = profile_bytes(card, "sn_ifd", 8, &sn);
    if (r < 0) return r;
    memset(ifd_keyref, 0, 4);
    // Bytes 4 to 11 come from the same setting that dnie_get_sn_ifd hands out.
    memcpy(ifd_keyref + 4, sn, 8);
    *buf = ifd_keyref;
    *len = sizeof ifd_keyref;
    return SC_SUCCESS;
}

int dnie_get_icc_privkey_ref(sc_card_t *, u8 **buf, size_t *len)
{
    return hand_out_constant(icc_priv_keyref, sizeof icc_priv_keyref, buf, len);
}

int dnie_get_sn_ifd(sc_card_t *card, u8 **buf, size_t *len)
{
    return hand_out(card, "sn_ifd", 8, buf, len);
}

int dnie_get_sn_icc(sc_card_t *card, u8 **buf, size_t *len)
{
    if (card == nullptr || card->ctx == nullptr || buf == nullptr || len == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    sc_serial_number_t serial;
    memset(&serial, 0, sizeof serial);
    int r = sc_card_ctl(card, SC_CARDCTL_GET_SERIALNR, &serial);
    SC_TEST_RET(card->ctx, r, "Error in gettting serial number");
    // A serial shorter than 7 bytes leaves zeros, not the previous card's bytes.
    memset(sn_icc, 0, sizeof sn_icc);
    // Byte 0 stays zero and at most 7 bytes follow it. A 5-byte serial fills positions 1 to 5 and
    // leaves 6 and 7 zero; from a 10-byte serial the first 7 are taken.
    memcpy(sn_icc + 1, serial.value, serial.len < 7 ? serial.len : 7);
    *buf = sn_icc;
    *len = sizeof sn_icc;
    return SC_SUCCESS;
}

bool secured(sc_card_t *card)
{
    // A channel still being set up does not count, so the commands that build it are sent without
    // these adjustments.
    return channel_state(card) == CWA_SM_ACTIVE;
}

void case3_as_case4(sc_card_t *card, sc_apdu_t *apdu)
{
    // Under secure messaging the answer carries data even when the plain command expects none, so
    // a command that only sends must be sent as one that also receives. The extended-length bit is
    // masked out for the comparison and put back afterwards.
    if (secured(card) && (apdu->cse & ~SC_APDU_EXT) == SC_APDU_CASE_3)
        apdu->cse = SC_APDU_CASE_4 | (apdu->cse & SC_APDU_EXT);
}

// `room` is the response buffer of the dnie_transmit_apdu call, used while the channel is
// open and the record brings none of its own.
int dnie_transmit_apdu_internal(sc_card_t *card, sc_apdu_t *apdu, u8 *room)
{
    if (card == nullptr || card->ctx == nullptr || apdu == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    sc_context_t *ctx = card->ctx;
    // dnie_transmit_apdu clears the response fields before wrapping, so an answer to a wrapped
    // command normally lands in the shared room.
    if (secured(card) && apdu->resplen == 0) {
        apdu->resp = room;
        apdu->resplen = response_room;
        // A card limit from 1 to 256 is used as it is; 0 or anything larger becomes 256.
        apdu->le = card->max_recv_size > 0 && card->max_recv_size <= 256 ? card->max_recv_size : 256;
    }
    if (apdu->lc <= card->max_send_size) {
        int cse = apdu->cse;
        case3_as_case4(card, apdu);
        int r = sc_transmit_apdu(card, apdu);
        // The case may have been changed for the transmission. It is restored because the caller
        // can copy this record back into its own.
        apdu->cse = cse;
        return r;
    }
    // A maximum of 0 would never move through the message.
    if (card->max_send_size == 0) SC_TEST_RET(ctx, SC_ERR_INVALID_ARGUMENTS, "card takes no command data");
    sc_log(ctx, "envelope tx required: lc:%d\n", static_cast<int>(apdu->lc));
    // The message below copies lc bytes from data, so a record that holds fewer is refused.
    if (apdu->data == nullptr || apdu->datalen < apdu->lc) return SC_ERR_INVALID_ARGUMENTS;
    std::vector<u8> msg;
    try {
        // Reserving the full size keeps the inserts from reallocating, which would leave an
        // unwiped copy of the command in freed memory. It also confines the allocation failure to
        // this try block.
        msg.reserve(7 + apdu->lc);
    } catch (...) {
        return SC_ERR_OUT_OF_MEMORY;
    }
    // The original header followed by an extended length: an lc of 300 is written as 00 01 2C.
    msg.insert(msg.end(), {apdu->cla, apdu->ins, apdu->p1, apdu->p2, 0x00, static_cast<u8>(apdu->lc >> 8),
                           static_cast<u8>(apdu->lc)});
    msg.insert(msg.end(), apdu->data, apdu->data + apdu->lc);

    // Declared outside the loop because the answer to the last piece sent is read after it. The
    // message has at least 7 bytes, so the loop body runs.
    sc_apdu_t env;
    for (size_t pos = 0; pos < msg.size();) {
        // With lc 300 the message has 307 bytes; at a maximum of 255 it goes out as pieces of 255
        // and 52.
        size_t piece = msg.size() - pos < card->max_send_size ? msg.size() - pos : card->max_send_size;
        sc_format_apdu(card, &env, apdu->cse, 0xC2, 0x00, 0x00);
        env.cla = 0x90;
        env.data = msg.data() + pos;
        env.data_room = piece;
        env.lc = env.datalen = piece;
        env.le = apdu->le;
        // Each piece gets the same response buffer at its full length, so a later answer
        // overwrites an earlier one.
        env.resp = apdu->resp;
        env.resplen = apdu->resplen;
        case3_as_case4(card, &env);
        int r = sc_transmit_apdu(card, &env);
        if (r < 0) {
            // The message is a copy of the command data and is wiped before the error return as
            // well.
            OPENSSL_cleanse(msg.data(), msg.size());
            SC_TEST_RET(ctx, r, "Error in envelope() send apdu");
        }
        // Advancing first lets the test below tell an intermediate piece from the last one, whose
        // status goes to the caller unjudged. SW1 0x61 reports that response bytes are waiting and
        // so doesn't count as a refusal.
        pos += piece;
        // A piece the card refused ends the message: its answer is the command's answer,
        // not masked by what the card says to the pieces after it.
        if (pos < msg.size() && !(env.sw1 == 0x90 && env.sw2 == 0x00) && env.sw1 != 0x61) {
            sc_log(ctx, "envelope piece refused: %02X %02X\n", env.sw1, env.sw2);
            break;
        }
    }
    OPENSSL_cleanse(msg.data(), msg.size());
    apdu->resp = env.resp;
    apdu->resplen = env.resplen;
    apdu->sw1 = env.sw1;
    apdu->sw2 = env.sw2;
    // Success means that the exchange took place. The card may still have refused the command,
    // which dnie_transmit_apdu finds out from the status words.
    return SC_SUCCESS;
}

} // namespace

extern "C" cwa_provider_t *dnie_get_cwa_provider(sc_card_t *card)
{
    // Starting from the engine's default provider means that callbacks not assigned below keep
    // their default.
    cwa_provider_t *p = cwa_get_default_provider(card);
    if (p == nullptr) return nullptr;
    p->cwa_create_pre_ops = dnie_create_pre_ops;
    p->cwa_create_post_ops = nullptr;
    p->cwa_get_icc_intermediate_ca_cert = dnie_get_icc_intermediate_ca_cert;
    p->cwa_get_icc_cert = dnie_get_icc_cert;
    p->cwa_get_root_ca_pubkey = dnie_get_root_ca_pubkey;
    p->cwa_get_ifd_privkey = dnie_get_ifd_privkey;
    p->cwa_get_cvc_ca_cert = dnie_get_cvc_ca_cert;
    p->cwa_get_cvc_ifd_cert = dnie_get_cvc_ifd_cert;
    p->cwa_get_root_ca_pubkey_ref = dnie_get_root_ca_pubkey_ref;
    p->cwa_get_intermediate_ca_pubkey_ref = dnie_get_intermediate_ca_pubkey_ref;
    p->cwa_get_ifd_pubkey_ref = dnie_get_ifd_pubkey_ref;
    p->cwa_get_icc_privkey_ref = dnie_get_icc_privkey_ref;
    p->cwa_get_sn_ifd = dnie_get_sn_ifd;
    p->cwa_get_sn_icc = dnie_get_sn_icc;
    for (auto &slot : p->cwa_reserved)
        slot = nullptr;
    // The transmit path looks the provider up in the card's driver data, so it has no effect on
    // commands until it is stored there.
    return p;
}

extern "C" int dnie_transmit_apdu(sc_card_t *card, sc_apdu_t *apdu)
{
    if (card == nullptr || card->ctx == nullptr || apdu == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    sc_context_t *ctx = card->ctx;
    cwa_provider_t *provider = provider_of(card);
    // Holds the wrapped answer, so it has to outlive the call to cwa_decode_response. It is reused
    // by each try.
    std::vector<u8> room(response_room);
    int res = SC_SUCCESS;
    int retries = 3;
    for (; retries > 0; retries--) {
        // Each try starts from the plain command, so after a channel error it is wrapped afresh
        // and not a second time on top of the old wrapping.
        sc_apdu_t wrapped = *apdu;
        if (channel_state(card) == CWA_SM_ACTIVE) {
            // Keeps the wrapped answer out of the caller's buffer; a zero length makes
            // dnie_transmit_apdu_internal supply the shared room.
            wrapped.resp = nullptr;
            wrapped.resplen = 0;
            res = cwa_encode_apdu(card, provider, apdu, &wrapped);
            SC_TEST_RET(ctx, res, "Error in cwa_encode_apdu process");
        }
        res = dnie_transmit_apdu_internal(card, &wrapped, room.data());
        SC_TEST_RET(ctx, res, "Error in dnie_transmit_apdu process");
        // The card driver's own reading of the status words takes precedence over the general one.
        res = card->ops != nullptr && card->ops->check_sw != nullptr
                  ? card->ops->check_sw(card, wrapped.sw1, wrapped.sw2)
                  : sc_check_sw(card, wrapped.sw1, wrapped.sw2);
        if (res == SC_ERR_SM) {
            sc_log(ctx, "Detected SM error/collision. Try %d\n", retries);
            switch (channel_state(card)) {
            case CWA_SM_ACTIVE:
                // The channel is built anew before the next try, which then wraps the command for
                // that channel.
                res = cwa_create_secure_channel(card, provider, 1);
                SC_TEST_RET(ctx, res, "Cannot re-enable SM");
                break;
            case CWA_SM_NONE:
            case CWA_SM_INPROGRESS:
                // There is no open channel to rebuild, so the command is simply tried again.
                break;
            default:
                *apdu = wrapped;
                return SC_ERR_SM;
            }
            // Uses up one try. A try without this error leaves through the break at the end of the
            // loop with retries at 1 or more, so 0 after the loop means that all three failed.
            continue;
        }
        if (channel_state(card) == CWA_SM_ACTIVE) {
            // The answer is unwrapped into the caller's own buffer, within its room: the
            // caller keeps what it passed and owns what it gets.
            res = cwa_decode_response(card, provider, &wrapped, apdu);
            // From here res is the result of the decoding and no longer that of the status check.
            SC_TEST_RET(ctx, res, "Error in cwa_decode_response process");
        } else {
            *apdu = wrapped;
        }
        break;
    }
    if (retries == 0) {
        sc_log(ctx, "Too many retransmissions. Abort and return\n");
        return SC_ERR_INTERNAL;
    }
    // Zero and errors are final. Only a positive result goes on to the second transmission.
    if (res <= 0) return res;
    // Sending the unwrapped command again while the channel is open would put it on the
    // wire in plain.
    if (channel_state(card) == CWA_SM_ACTIVE)
        SC_TEST_RET(ctx, SC_ERR_SM, "no plain re-send under secure messaging");
    return sc_transmit_apdu(card, apdu);
}

extern "C" int dnie_read_file(sc_card_t *card, const sc_path_t *path, sc_file_t **file, u8 **buffer,
                              size_t *length)
{
    if (card == nullptr || card->ctx == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    sc_context_t *ctx = card->ctx;
    if (path == nullptr || buffer == nullptr || length == nullptr || file == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    *file = nullptr;
    int r = card->ops != nullptr && card->ops->select_file != nullptr
                ? card->ops->select_file(card, path, file)
                : SC_ERR_NOT_SUPPORTED;
    // Any result other than 0 is a failure here. The file record is released and cleared, so the
    // caller has nothing to free.
    if (r != 0) {
        sc_file_free(*file);
        *file = nullptr;
        SC_LOG_ERROR(ctx, "select_file failed", r);
        return r;
    }
    // A directory has no contents to read. The caller still receives the file record and has to
    // free it, but must expect a null buffer despite the success.
    if ((*file)->type == SC_FILE_TYPE_DF) {
        sc_log(ctx, "File is a DF: no need to read_binary()\n");
        *buffer = nullptr;
        *length = 0;
        return SC_SUCCESS;
    }
    size_t size = (*file)->size;
    u8 *data = size > 0 ? static_cast<u8 *>(calloc(1, size)) : nullptr;
    if (data == nullptr) {
        // data is null for two reasons, an empty file or a failed allocation, and the size tells
        // them apart.
        r = size == 0 ? SC_ERR_UNUSABLE_SIZE : SC_ERR_OUT_OF_MEMORY;
        sc_file_free(*file);
        *file = nullptr;
        SC_TEST_RET(ctx, r,
                    size == 0 ? "provided buffer size is too small" : "cannot reserve requested buffer size");
    }
    // The result is the number of bytes read, and that becomes the reported length, which may be
    // smaller than the file's size.
    r = sc_read_binary(card, 0, data, size, 0);
    if (r < 0) {
        free(data);
        sc_file_free(*file);
        *file = nullptr;
        SC_TEST_RET(ctx, SC_ERR_CARD_COMMAND_FAILED, "read_binary() failed");
    }
    *buffer = data;
    *length = static_cast<size_t>(r);
    // The caller now owns both results: the buffer is released with free and the record with
    // sc_file_free, as dnie_read_certificate does.
    return SC_SUCCESS;
}
