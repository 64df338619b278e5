/* The ISO 7816-4 base driver: file selection with FCP answers, binary reads and updates,
 * file creation and deletion, the security environment, signatures, decipherment, PIN
 * commands and data objects, as the standard commands. Card drivers copy its table. */
#include <cstring>

#include "internal.h"

namespace
{

// Room for the 256 data bytes a short-form answer can carry, plus two for a status word.
constexpr size_t sw_room = 258;

// Joins two kinds of failure into one negative code: the exchange itself failing, and the card
// answering with an error status. The status bytes count only once an exchange has succeeded,
// hence the early return. iso_pin_cmd goes round this helper because it reads the retry counter
// from the raw status.
int transmit_checked(sc_card_t *card, sc_apdu_t *apdu)
{
    int r = sc_card_transmit(card, apdu);
    if (r < 0) return r;
    return sc_check_sw(card, apdu->sw1, apdu->sw2);
}

// FCP template 62: 80 size, 82 descriptor (38 a DF), 83 identifier, 86 update condition.
// A size of more than two bytes is more than READ BINARY's offsets reach: invalid data.
int parse_fcp(const u8 *p, size_t n, sc_file_t *file)
{
    // An answer that is empty or does not start with the template counts as success and leaves the
    // record with the values its caller preset.
    if (n < 2 || p[0] != 0x62) return SC_SUCCESS;
    // The template's stated length is followed only as far as bytes were received: 62 0B in a
    // 10-byte answer ends the walk at 10, not 13.
    size_t end = 2 + static_cast<size_t>(p[1]) < n ? 2 + static_cast<size_t>(p[1]) : n;
    for (size_t i = 2; i + 2 <= end;) {
        u8 tag = p[i];
        size_t len = p[i + 1];
        const u8 *v = p + i + 2;
        // A value that would run past the end stops the walk; fields read before it are kept.
        if (i + 2 + len > end) break;
        if (tag == 0x80) {
            if (len > 2) return SC_ERR_INVALID_DATA;
            file->size = 0;
            // Big-endian: the bytes 01 00 give 256, and a zero-length value leaves the size at 0.
            for (size_t k = 0; k < len; k++)
                file->size = file->size << 8 | v[k];
        } else if (tag == 0x82 && len >= 1) {
            file->type = v[0] == 0x38 ? SC_FILE_TYPE_DF : SC_FILE_TYPE_WORKING_EF;
            // The low three bits of an EF descriptor carry its structure, so 01 gives
            // SC_EF_TRANSPARENT; a DF has none.
            file->ef_structure = v[0] == 0x38 ? 0 : v[0] & 0x07;
        } else if (tag == 0x83 && len == 2) {
            file->id = v[0] << 8 | v[1];
        } else if (tag == 0x86 && len == 2) {
            // First byte the condition, second the PIN reference: 01 02 means an update needs PIN
            // 2 (SC_AC_CHV).
            file->acl[SC_AC_OP_UPDATE].method = v[0];
            file->acl[SC_AC_OP_UPDATE].key_ref = v[1];
        }
        i += 2 + len;
    }
    return SC_SUCCESS;
}

// Chooses P1 from the form of the path, and asks for an FCP answer only when the caller wants a
// file record. On success the caller owns the new record; on failure *file_out is left untouched.
int iso_select_file(sc_card_t *card, const sc_path_t *path, sc_file_t **file_out)
{
    if (path == nullptr || path->len == 0 || path->len > SC_MAX_PATH_SIZE || path->len % 2 != 0)
        return SC_ERR_INVALID_ARGUMENTS;
    u8 data[SC_MAX_PATH_SIZE];
    size_t len = path->len;
    int p1 = 0x00;
    memcpy(data, path->value, len);
    if (path->type == SC_PATH_TYPE_DF_NAME) {
        // The examples for P1: 3F00 5015 is sent as 5015 with 08, and 5015 4401 goes whole with
        // 09. A single identifier keeps 00, and so does a bare 3F00, which would have nothing left
        // once its prefix was removed.
        p1 = 0x04;
    } else if (len > 2 && data[0] == 0x3F && data[1] == 0x00) {
        p1 = 0x08; // from the master file: the path after 3F00
        memmove(data, data + 2, len - 2);
        len -= 2;
    } else if (len > 2) {
        p1 = 0x09; // from the current directory
    }
    u8 resp[sw_room];
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, file_out != nullptr ? SC_APDU_CASE_4 : SC_APDU_CASE_3, 0xA4, p1,
                   file_out != nullptr ? 0x00 : 0x0C);
    apdu.data = data;
    apdu.data_room = sizeof data;
    apdu.lc = apdu.datalen = len;
    if (file_out != nullptr) {
        apdu.le = 256;
        apdu.resp = resp;
        apdu.resplen = sizeof resp;
    }
    int r = transmit_checked(card, &apdu);
    if (r < 0 || file_out == nullptr) return r;
    sc_file_t *file = sc_file_new();
    if (file == nullptr) return SC_ERR_OUT_OF_MEMORY;
    // The record keeps the path as the caller gave it, including a leading 3F00 that was dropped
    // from the command data.
    file->path = *path;
    file->type = SC_FILE_TYPE_WORKING_EF;
    r = parse_fcp(resp, apdu.resplen, file);
    if (r < 0) {
        sc_file_free(file);
        return r;
    }
    *file_out = file;
    return SC_SUCCESS;
}

// The offset is limited to 15 bits because the top bit of P1 would turn the rest into a short file
// identifier. Offset 0x1234 becomes P1 12, P2 34. The result is the number of bytes received,
// which callers must not assume equals count.
int iso_read_binary(sc_card_t *card, unsigned int idx, u8 *buf, size_t count, unsigned long)
{
    if (count == 0) return 0;
    if (idx > 0x7FFF || count > 256) return SC_ERR_INVALID_ARGUMENTS;
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, SC_APDU_CASE_2, 0xB0, (idx >> 8) & 0x7F, idx & 0xFF);
    apdu.le = count;
    apdu.resp = buf;
    apdu.resplen = count;
    int r = transmit_checked(card, &apdu);
    return r < 0 ? r : static_cast<int>(apdu.resplen);
}

int iso_update_binary(sc_card_t *card, unsigned int idx, const u8 *buf, size_t count, unsigned long)
{
    if (count == 0) return 0;
    // One less than a read allows: a short command's one-byte Lc stops at 255, while a short Le
    // can ask for 256.
    if (idx > 0x7FFF || count > 255) return SC_ERR_INVALID_ARGUMENTS;
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, SC_APDU_CASE_3, 0xD6, (idx >> 8) & 0x7F, idx & 0xFF);
    apdu.data = const_cast<u8 *>(buf);
    apdu.lc = apdu.datalen = apdu.data_room = count;
    int r = transmit_checked(card, &apdu);
    return r < 0 ? r : static_cast<int>(count);
}

int iso_create_file(sc_card_t *card, sc_file_t *file)
{
    if (file == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    // The length 0B covers the three fields: 4 bytes of identifier, 4 of size and 3 of descriptor.
    // With the two header bytes that makes the 13 sent below, so a field added here changes both
    // numbers.
    u8 fcp[16] = {0x62,
                  0x0B,
                  0x83,
                  0x02,
                  static_cast<u8>(file->id >> 8),
                  static_cast<u8>(file->id),
                  0x80,
                  0x02,
                  static_cast<u8>(file->size >> 8),
                  static_cast<u8>(file->size),
                  0x82,
                  0x01,
                  static_cast<u8>(file->type == SC_FILE_TYPE_DF ? 0x38 : 0x01)};
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, SC_APDU_CASE_3, 0xE0, 0x00, 0x00);
    apdu.data = fcp;
    apdu.data_room = sizeof fcp;
    apdu.lc = apdu.datalen = 13;
    return transmit_checked(card, &apdu);
}

int iso_delete_file(sc_card_t *card, const sc_path_t *path)
{
    if (path == nullptr || path->len < 2) return SC_ERR_INVALID_ARGUMENTS;
    // Only the last identifier of the path is sent. The directories before it are neither sent nor
    // selected here.
    u8 fid[2] = {path->value[path->len - 2], path->value[path->len - 1]};
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, SC_APDU_CASE_3, 0xE4, 0x00, 0x00);
    apdu.data = fid;
    apdu.lc = apdu.datalen = apdu.data_room = 2;
    return transmit_checked(card, &apdu);
}

int iso_set_security_env(sc_card_t *card, const sc_security_env_t *env, int)
{
    if (env == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    u8 data[16];
    size_t n = 0;
    // A one-byte reference 05 becomes 84 01 05. Without the flag the command goes out with no data
    // at all, as case 1.
    if ((env->flags & SC_SEC_ENV_KEY_REF_PRESENT) != 0) {
        if (env->key_ref_len > sizeof env->key_ref) return SC_ERR_INVALID_ARGUMENTS;
        data[n++] = 0x84;
        data[n++] = static_cast<u8>(env->key_ref_len);
        memcpy(data + n, env->key_ref, env->key_ref_len);
        n += env->key_ref_len;
    }
    sc_apdu_t apdu;
    // P2 names the template being set: B8 for deciphering, B6 (digital signature) for every other
    // operation.
    sc_format_apdu(card, &apdu, n > 0 ? SC_APDU_CASE_3 : SC_APDU_CASE_1, 0x22, 0x41,
                   env->operation == SC_SEC_OPERATION_DECIPHER ? 0xB8 : 0xB6);
    if (n > 0) {
        apdu.data = data;
        apdu.data_room = sizeof data;
        apdu.lc = apdu.datalen = n;
    }
    return transmit_checked(card, &apdu);
}

// Shared by signing and deciphering, which differ only in P1, P2 and the input. The answer lands
// in a local buffer first, since the card may return up to 256 bytes whatever out holds; at most
// out_len are copied, and that count is returned.
int pso(sc_card_t *card, int p1, int p2, const u8 *in, size_t in_len, u8 *out, size_t out_len)
{
    if (in == nullptr || in_len == 0 || in_len > 255 || out == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    u8 data[256], resp[sw_room];
    memcpy(data, in, in_len);
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, SC_APDU_CASE_4, 0x2A, p1, p2);
    apdu.data = data;
    apdu.data_room = sizeof data;
    apdu.lc = apdu.datalen = in_len;
    apdu.le = 256;
    apdu.resp = resp;
    apdu.resplen = sizeof resp;
    int r = transmit_checked(card, &apdu);
    if (r < 0) return r;
    size_t n = apdu.resplen < out_len ? apdu.resplen : out_len;
    memcpy(out, resp, n);
    return static_cast<int>(n);
}

int iso_compute_signature(sc_card_t *card, const u8 *data, size_t len, u8 *out, size_t out_len)
{
    return pso(card, 0x9E, 0x9A, data, len, out, out_len);
}

int iso_decipher(sc_card_t *card, const u8 *in, size_t in_len, u8 *out, size_t out_len)
{
    // The limit is 254 because the padding indicator takes one of the 255 data bytes pso accepts.
    if (in == nullptr || in_len == 0 || in_len > 254) return SC_ERR_INVALID_ARGUMENTS;
    u8 buf[256];
    buf[0] = 0x00; // padding indicator
    memcpy(buf + 1, in, in_len);
    return pso(card, 0x80, 0x86, buf, in_len + 1, out, out_len);
}

// Concatenates the PIN values the command needs and sends them to the given reference. A verify
// with no PIN value goes out without data, which in ISO 7816-4 asks for the verification state
// instead of presenting a PIN.
int iso_pin_cmd(sc_card_t *card, struct sc_pin_cmd_data *data, int *tries_left)
{
    if (data == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    u8 buf[512];
    size_t n = 0;
    int ins = 0, p1 = 0;
    const bool implicit = (data->flags & SC_PIN_CMD_IMPLICIT_CHANGE) != 0;
    auto put = [&](const struct sc_pin_cmd_pin &pin) {
        if (pin.len > 0 && pin.data != nullptr && n + pin.len <= sizeof buf) {
            memcpy(buf + n, pin.data, pin.len);
            n += pin.len;
        }
    };
    switch (data->cmd) {
    case SC_PIN_CMD_VERIFY:
        ins = 0x20;
        put(data->pin1);
        break;
    case SC_PIN_CMD_CHANGE:
        ins = 0x24;
        // P1 tells the card what the data holds: 00 for the old PIN followed by the new, 01 for
        // the new one alone. Unblocking does the same with 00 and 02, where pin1 is the unblocking
        // code.
        p1 = implicit ? 0x01 : 0x00;
        if (!implicit) put(data->pin1);
        put(data->pin2);
        break;
    case SC_PIN_CMD_UNBLOCK:
        ins = 0x2C;
        p1 = implicit ? 0x02 : 0x00;
        if (!implicit) put(data->pin1);
        put(data->pin2);
        break;
    default:
        return SC_ERR_NOT_SUPPORTED;
    }
    if (n > 255) return SC_ERR_INVALID_ARGUMENTS;
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, n > 0 ? SC_APDU_CASE_3 : SC_APDU_CASE_1, ins, p1, data->pin_reference);
    if (n > 0) {
        apdu.data = buf;
        apdu.data_room = sizeof buf;
        apdu.lc = apdu.datalen = n;
    }
    int r = sc_card_transmit(card, &apdu);
    // Done before the result is examined, so the PIN bytes are wiped whether or not the
    // transmission worked. A plain memset on a buffer about to go out of use could be optimised
    // away.
    OPENSSL_cleanse(buf, sizeof buf);
    if (r < 0) return r;
    // 63 Cx is a wrong PIN with x tries left: 63 C2 stores 2. The counter is written only for this
    // status, so callers must not read it after other results.
    if (apdu.sw1 == 0x63 && (apdu.sw2 & 0xF0) == 0xC0) {
        if (tries_left != nullptr) *tries_left = apdu.sw2 & 0x0F;
        return SC_ERR_PIN_INCORRECT;
    }
    return sc_check_sw(card, apdu.sw1, apdu.sw2);
}

int iso_put_data(sc_card_t *card, unsigned int tag, const u8 *buf, size_t len)
{
    if (buf == nullptr || len == 0 || len > 255) return SC_ERR_INVALID_ARGUMENTS;
    sc_apdu_t apdu;
    // The tag travels in P1 and P2: 5F20 becomes P1 5F, P2 20.
    sc_format_apdu(card, &apdu, SC_APDU_CASE_3, 0xDA, (tag >> 8) & 0xFF, tag & 0xFF);
    apdu.data = const_cast<u8 *>(buf);
    apdu.lc = apdu.datalen = apdu.data_room = len;
    int r = transmit_checked(card, &apdu);
    return r < 0 ? r : static_cast<int>(len);
}

// Filled by slot name, so the order of the table's fields does not matter here; slots not assigned
// stay null.
struct sc_card_operations iso_ops = [] {
    struct sc_card_operations ops {
    };
    ops.read_binary = iso_read_binary;
    ops.update_binary = iso_update_binary;
    ops.select_file = iso_select_file;
    ops.set_security_env = iso_set_security_env;
    ops.decipher = iso_decipher;
    ops.compute_signature = iso_compute_signature;
    ops.create_file = iso_create_file;
    ops.delete_file = iso_delete_file;
    ops.check_sw = iso7816_check_sw;
    ops.pin_cmd = iso_pin_cmd;
    ops.put_data = iso_put_data;
    return ops;
}();

struct sc_card_driver iso_driver = {"ISO 7816 reference driver", "iso7816", &iso_ops, nullptr, 0, nullptr};

} // namespace

// Hands out the one shared driver, which the caller must not free. Writing to its table instead of
// to a copy would change the behaviour of everyone using it.
extern "C" struct sc_card_driver *sc_get_iso7816_driver(void)
{
    return &iso_driver;
}
