/* card-masktech: the ISO 7816 base driver with the operations MTCOS does its own way: ATR
 * recognition, the key chosen by the security environment, extended-length decipherment,
 * a signature key (0x88) that takes the bare SHA-256 hash, the serial-number card control,
 * and PIN change and unblock as a verification followed by the command. */
#include "card-masktech.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// State of one card, allocated by masktech_init and released by masktech_finish.
struct masktech_private_data {
    // The key reference most recently given to masktech_set_security_env, 0 before that.
    // masktech_compute_signature reads it to decide what form of input to send.
    int rsa_key_ref;
};

// The 19 bytes expected in front of a 32-byte hash. They are compared and then stripped for the
// key that wants the bare hash.
const u8 hdr_sha256[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The row of null pointers ends the table, so new entries belong above it.
sc_atr_table_t masktech_atrs[] = {
    {"3B:89:80:01:4D:54:43:4F:53:70:02:02:05:3B", nullptr, nullptr, SC_CARD_TYPE_MASKTECH_GENERIC, 0,
     nullptr},
    {"3B:9D:13:81:31:60:37:80:31:C0:69:4D:54:43:4F:53:73:02:02:05:41", nullptr, nullptr,
     SC_CARD_TYPE_MASKTECH_GENERIC, 0, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Empty until sc_get_masktech_driver fills it. The driver record below holds its address, so it
// sees the filled table without being changed itself.
struct sc_card_operations masktech_ops;
// The base driver's table, through which the overrides hand on work. It is null until
// sc_get_masktech_driver has run.
const struct sc_card_operations *iso_ops = nullptr;

struct sc_card_driver masktech_drv = {"MaskTech Smart Card", "MaskTech", &masktech_ops,
                                      masktech_atrs,         0,          nullptr};

masktech_private_data *private_of(sc_card_t *card)
{
    return static_cast<masktech_private_data *>(card->drv_data);
}

int masktech_match_card(sc_card_t *card)
{
    // Zero counts as a match, hence the comparison with >= 0. The call also receives the address
    // of card->type, so the matching row can set the type.
    return _sc_match_atr(card, masktech_atrs, &card->type) >= 0 ? 1 : 0;
}

int masktech_init(sc_card_t *card)
{
    sc_log(card->ctx, "masktech_init()\n");
    // calloc leaves the key reference at 0, so a signature requested before any security
    // environment takes the base driver's path.
    auto *data = static_cast<masktech_private_data *>(calloc(1, sizeof(masktech_private_data)));
    if (data == nullptr) return SC_ERR_OUT_OF_MEMORY;
    card->drv_data = data;
    const unsigned long flags = SC_ALGORITHM_RSA_PAD_PKCS1 | SC_ALGORITHM_RSA_HASH_NONE;
    _sc_card_add_rsa_alg(card, 1024, flags, 0);
    _sc_card_add_rsa_alg(card, 2048, flags, 0);
    _sc_card_add_rsa_alg(card, 3072, flags, 0);
    // Needed for masktech_decipher: a 2048-bit cryptogram has 256 bytes, one more than a short
    // command can carry, and a 3072-bit one has 384.
    card->caps |= SC_CARD_CAP_APDU_EXT;
    return SC_SUCCESS;
}

int masktech_finish(sc_card_t *card)
{
    free(card->drv_data);
    // With the pointer cleared, private_of gives null, and the operations that need the state
    // return SC_ERR_INTERNAL instead of reading freed memory.
    card->drv_data = nullptr;
    return SC_SUCCESS;
}

int masktech_set_security_env(sc_card_t *card, const sc_security_env_t *env, int se_num)
{
    sc_log(card->ctx, "masktech_set_security_env(), keyRef = 0x%0x, algo = 0x%0x\n",
           static_cast<unsigned int>(env->key_ref[0]), env->algorithm_flags);
    masktech_private_data *data = private_of(card);
    if (data == nullptr) return SC_ERR_INTERNAL;
    // Without this flag the key reference stored by an earlier call stays in force.
    if ((env->flags & SC_SEC_ENV_KEY_REF_PRESENT) != 0) {
        // The driver stores and compares a single byte, so a longer or empty reference is refused
        // before anything is stored or sent.
        if (env->key_ref_len != 1) {
            sc_log(card->ctx, "Invalid key reference supplied.\n");
            return SC_ERR_NOT_SUPPORTED;
        }
        data->rsa_key_ref = env->key_ref[0];
    }
    return iso_ops->set_security_env(card, env, se_num);
}

int masktech_compute_signature(sc_card_t *card, const u8 *data, size_t datalen, u8 *out, size_t outlen)
{
    sc_log(card->ctx, "masktech_compute_signature()\n");
    masktech_private_data *priv = private_of(card);
    if (priv == nullptr) return SC_ERR_INTERNAL;
    // Other keys get the caller's data unchanged.
    if (priv->rsa_key_ref != 0x88) return iso_ops->compute_signature(card, data, datalen, out, outlen);
    // This key hashes off the card but wants the hash without its DigestInfo.
    if (datalen != sizeof hdr_sha256 + 32 || memcmp(data, hdr_sha256, sizeof hdr_sha256) != 0) {
        sc_log(card->ctx, "It is not a SHA256 with digestinfo\n");
        return SC_ERR_NOT_SUPPORTED;
    }
    // A valid input has 19 + 32 = 51 bytes. Here the pointer moves past the first 19 and the 32
    // hash bytes go to the card. The length was tested before memcmp, so a short input isn't read
    // past its end.
    return iso_ops->compute_signature(card, data + sizeof hdr_sha256, 32, out, outlen);
}

int masktech_decipher(sc_card_t *card, const u8 *crgram, size_t crgram_len, u8 *out, size_t outlen)
{
    sc_context_t *ctx = card->ctx;
    sc_log(ctx, "masktech_decipher()\n");
    std::vector<u8> rbuf(SC_MAX_EXT_APDU_BUFFER_SIZE);
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, SC_APDU_CASE_4 | SC_APDU_EXT, 0x2A, 0x80, 0x86);
    apdu.data = const_cast<u8 *>(crgram);
    apdu.data_room = crgram_len;
    apdu.lc = apdu.datalen = crgram_len;
    // The largest extended Le, which leaves the length of the answer to the card.
    apdu.le = 65536;
    apdu.resp = rbuf.data();
    apdu.resplen = rbuf.size();
    int r = sc_transmit_apdu(card, &apdu);
    SC_TEST_RET(ctx, r, "APDU transmit failed");
    if (apdu.sw1 == 0x90 && apdu.sw2 == 0x00) {
        // The result is cut to the caller's buffer: 245 bytes received with outlen 128 copies 128,
        // and 128 is returned.
        size_t n = apdu.resplen < outlen ? apdu.resplen : outlen;
        memcpy(out, rbuf.data(), n);
        // The buffer holds decrypted data, and freeing the vector would not erase it. The wipe
        // covers the bytes received, not just those copied out.
        OPENSSL_cleanse(rbuf.data(), apdu.resplen);
        sc_do_log(ctx, SC_LOG_DEBUG_VERBOSE, __FILE__, __LINE__, __func__, "returning with: %d\n",
                  static_cast<int>(n));
        return static_cast<int>(n);
    }
    r = sc_check_sw(card, apdu.sw1, apdu.sw2);
    sc_do_log(ctx, SC_LOG_DEBUG_VERBOSE, __FILE__, __LINE__, __func__, "returning with: %d (%s)\n", r,
              sc_strerror(r));
    return r;
}

int masktech_get_serialnr(sc_card_t *card, sc_serial_number_t *serial)
{
    sc_context_t *ctx = card->ctx;
    if (serial == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    u8 rbuf[SC_MAX_APDU_BUFFER_SIZE - 2];
    sc_apdu_t apdu;
    // sc_format_apdu has no argument for the class byte, so it is set on the card beforehand. It
    // goes back to 0x00 right after the transmission, ahead of the error return, so that a failure
    // can't leave 0x80 in place for later commands.
    card->cla = 0x80;
    sc_format_apdu(card, &apdu, SC_APDU_CASE_2, 0x08, 0x00, 0x00);
    apdu.resp = rbuf;
    apdu.resplen = sizeof rbuf;
    // Le stays 0, which goes on the wire as 00: up to 256 bytes.
    int r = sc_transmit_apdu(card, &apdu);
    card->cla = 0x00;
    SC_TEST_RET(ctx, r, "APDU transmit failed");
    if (apdu.sw1 != 0x90 || apdu.sw2 != 0x00) return SC_ERR_INTERNAL;
    // The answer may be longer than the fixed array in card->serialnr, so its length is checked
    // before the copy.
    if (apdu.resplen > SC_MAX_SERIALNR) return SC_ERR_INTERNAL;
    memset(&card->serialnr, 0, sizeof card->serialnr);
    memcpy(card->serialnr.value, rbuf, apdu.resplen);
    card->serialnr.len = apdu.resplen;
    // The card record keeps the serial as well, but each call asks the card again instead of
    // answering from that copy.
    memcpy(serial, &card->serialnr, sizeof *serial);
    return SC_SUCCESS;
}

int masktech_card_ctl(sc_card_t *card, unsigned long cmd, void *arg)
{
    sc_log(card->ctx, "masktech_card_ctl()\n");
    switch (cmd) {
    case SC_CARDCTL_GET_SERIALNR:
        return masktech_get_serialnr(card, static_cast<sc_serial_number_t *>(arg));
    default:
        return SC_ERR_NOT_SUPPORTED;
    }
}

// A verification of `verify_ref` with `first`, then `command` on `command_ref` carrying the
// new value alone.
int verify_then(sc_card_t *card, const struct sc_pin_cmd_data *data, int verify_ref, unsigned int command,
                int command_ref, int *tries_left, const char *verify_text, const char *command_text)
{
    sc_context_t *ctx = card->ctx;
    struct sc_pin_cmd_data step;
    memset(&step, 0, sizeof step);
    step.cmd = SC_PIN_CMD_VERIFY;
    step.pin_type = SC_AC_CHV_PIN;
    step.pin_reference = verify_ref;
    // Only the current or unblocking value goes into this step; pin2 stays zeroed.
    step.pin1 = data->pin1;
    step.flags = data->flags;
    int r = iso_ops->pin_cmd(card, &step, tries_left);
    // The record describes a PIN, so it is wiped before the next line can return on an error.
    OPENSSL_cleanse(&step, sizeof step);
    // A failed verification ends here: the second command isn't sent, and tries_left keeps what
    // the verification reported.
    SC_TEST_RET(ctx, r, verify_text);

    memset(&step, 0, sizeof step);
    step.cmd = command;
    step.pin_type = SC_AC_CHV_PIN;
    step.pin_reference = command_ref;
    // The new value goes in pin2 while pin1 stays zeroed, since the old one has already been
    // presented. The flag added below marks the command as that kind of change.
    step.pin2 = data->pin2;
    step.flags = data->flags | SC_PIN_CMD_IMPLICIT_CHANGE;
    r = iso_ops->pin_cmd(card, &step, tries_left);
    OPENSSL_cleanse(&step, sizeof step);
    SC_TEST_RET(ctx, r, command_text);
    return SC_SUCCESS;
}

int masktech_pin_cmd(sc_card_t *card, struct sc_pin_cmd_data *data, int *tries_left)
{
    sc_do_log(card->ctx, SC_LOG_DEBUG_VERBOSE, __FILE__, __LINE__, __func__, "called\n");
    switch (data->cmd) {
    case SC_PIN_CMD_CHANGE:
        // The misspelling is the log line operators know.
        return verify_then(card, data, data->pin_reference, SC_PIN_CMD_CHANGE, data->pin_reference,
                           tries_left, "APDU transmit failed - verify change PIN",
                           "APDU transmit failed - chnage PIN");
    case SC_PIN_CMD_UNBLOCK:
        // The card resets its PIN 0x91 after the unblocking PIN 0x83, whatever the caller named.
        return verify_then(card, data, 0x83, SC_PIN_CMD_UNBLOCK, 0x91, tries_left,
                           "APDU transmit failed - verify unblock PIN",
                           "APDU transmit failed - reset unblock PIN");
    default:
        return iso_ops->pin_cmd(card, data, tries_left);
    }
}

} // namespace

extern "C" struct sc_card_driver *sc_get_masktech_driver(void)
{
    // Fetched once. The copy that follows must come before the assignments, because it overwrites
    // the whole table; operations not replaced below stay those of the base driver.
    if (iso_ops == nullptr) iso_ops = sc_get_iso7816_driver()->ops;
    masktech_ops = *iso_ops;
    masktech_ops.match_card = masktech_match_card;
    masktech_ops.init = masktech_init;
    masktech_ops.finish = masktech_finish;
    masktech_ops.set_security_env = masktech_set_security_env;
    masktech_ops.decipher = masktech_decipher;
    masktech_ops.compute_signature = masktech_compute_signature;
    masktech_ops.card_ctl = masktech_card_ctl;
    masktech_ops.pin_cmd = masktech_pin_cmd;
    return &masktech_drv;
}
