/* Card services that dispatch through the card's driver, driver binding, ATR matching and
 * the card's algorithm list. */
#include <cctype>
#include <cstring>

#include "internal.h"

namespace
{

// Folds a null card and an unbound one into a single null result, which the callers below turn
// into SC_ERR_INVALID_ARGUMENTS. A bound driver that leaves a slot empty gets SC_ERR_NOT_SUPPORTED
// instead.
const struct sc_card_operations *ops_of(sc_card_t *card)
{
    return card != nullptr ? card->ops : nullptr;
}

} // namespace

extern "C" int sc_select_file(sc_card_t *card, const sc_path_t *path, sc_file_t **file)
{
    // Cleared ahead of the checks, so a refused call leaves the caller with null and not a stale
    // pointer.
    if (file != nullptr) *file = nullptr;
    auto ops = ops_of(card);
    if (ops == nullptr || path == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    if (ops->select_file == nullptr) return SC_ERR_NOT_SUPPORTED;
    return ops->select_file(card, path, file);
}

extern "C" int sc_read_binary(sc_card_t *card, unsigned int idx, u8 *buf, size_t count, unsigned long flags)
{
    auto ops = ops_of(card);
    if (ops == nullptr || (buf == nullptr && count > 0)) return SC_ERR_INVALID_ARGUMENTS;
    if (ops->read_binary == nullptr) return SC_ERR_NOT_SUPPORTED;
    // A max_recv_size of 0 counts as no limit, and 256 is the ceiling: 200 gives chunks of 200,
    // 300 gives 256. A count of 600 with no limit is asked for as 256, 256 and 88.
    size_t chunk = card->max_recv_size > 0 && card->max_recv_size < 256 ? card->max_recv_size : 256;
    size_t done = 0;
    while (done < count) {
        size_t n = count - done < chunk ? count - done : chunk;
        int r = ops->read_binary(card, idx + static_cast<unsigned int>(done), buf + done, n, flags);
        // Once some bytes have arrived, SC_ERR_INCORRECT_DATA is taken as the end of the file:
        // with 256 bytes read and the next chunk refused this way, the result is 256. Another
        // error, or this one on the first chunk, is returned as it is.
        if (r < 0) return done > 0 && r == SC_ERR_INCORRECT_DATA ? static_cast<int>(done) : r;
        done += static_cast<size_t>(r);
        if (static_cast<size_t>(r) < n) break; // the file ends here
    }
    return static_cast<int>(done);
}

extern "C" int sc_update_binary(sc_card_t *card, unsigned int idx, const u8 *buf, size_t count,
                                unsigned long flags)
{
    auto ops = ops_of(card);
    if (ops == nullptr || (buf == nullptr && count > 0)) return SC_ERR_INVALID_ARGUMENTS;
    if (ops->update_binary == nullptr) return SC_ERR_NOT_SUPPORTED;
    // The ceiling is 255 here, the largest data length a short APDU can state in its one length
    // byte. Without a lower card limit, 600 bytes go out as 255, 255 and 90.
    size_t chunk = card->max_send_size > 0 && card->max_send_size < 255 ? card->max_send_size : 255;
    size_t done = 0;
    while (done < count) {
        size_t n = count - done < chunk ? count - done : chunk;
        int r = ops->update_binary(card, idx + static_cast<unsigned int>(done), buf + done, n, flags);
        // Chunks sent before the failure stay written, and the error does not tell the caller how
        // many there were.
        if (r < 0) return r;
        done += n;
    }
    return static_cast<int>(done);
}

// Expands to a whole function body: it declares ops and returns on each path, so nothing may
// follow it, and the enclosing function must name its first parameter card. The other arguments
// reach the driver unchecked.
#define DISPATCH(slot, ...)                                                                                  \
    auto ops = ops_of(card);                                                                                 \
    if (ops == nullptr) return SC_ERR_INVALID_ARGUMENTS;                                                     \
    if (ops->slot == nullptr) return SC_ERR_NOT_SUPPORTED;                                                   \
    return ops->slot(card, __VA_ARGS__)

extern "C" int sc_create_file(sc_card_t *card, sc_file_t *file)
{
    DISPATCH(create_file, file);
}

extern "C" int sc_delete_file(sc_card_t *card, const sc_path_t *path)
{
    DISPATCH(delete_file, path);
}

extern "C" int sc_list_files(sc_card_t *card, u8 *buf, size_t buflen)
{
    DISPATCH(list_files, buf, buflen);
}

extern "C" int sc_put_data(sc_card_t *card, unsigned int tag, const u8 *buf, size_t len)
{
    DISPATCH(put_data, tag, buf, len);
}

extern "C" int sc_card_ctl(sc_card_t *card, unsigned long request, void *data)
{
    DISPATCH(card_ctl, request, data);
}

extern "C" int sc_pin_cmd(sc_card_t *card, struct sc_pin_cmd_data *data, int *tries_left)
{
    DISPATCH(pin_cmd, data, tries_left);
}

extern "C" int sc_card_bind_driver(sc_card_t *card, const struct sc_card_driver *driver)
{
    if (card == nullptr || driver == nullptr || driver->ops == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    // Set before match_card and init run, so that those callbacks can already use the dispatching
    // calls above on this card. Both failure paths below must therefore undo it.
    card->ops = driver->ops;
    card->driver = driver;
    if (driver->ops->match_card != nullptr && driver->ops->match_card(card) != 1) {
        card->ops = nullptr;
        card->driver = nullptr;
        return SC_ERR_WRONG_CARD;
    }
    int r = driver->ops->init != nullptr ? driver->ops->init(card) : SC_SUCCESS;
    // finish is not called after a failed init, so init has to release whatever it had acquired
    // itself.
    if (r < 0) {
        card->ops = nullptr;
        card->driver = nullptr;
    }
    return r;
}

extern "C" void sc_card_unbind(sc_card_t *card)
{
    if (card == nullptr || card->ops == nullptr) return;
    // finish runs while the driver is still bound; clearing ops afterwards makes a second unbind
    // do nothing.
    if (card->ops->finish != nullptr) card->ops->finish(card);
    card->ops = nullptr;
    card->driver = nullptr;
}

extern "C" int _sc_match_atr(sc_card_t *card, const sc_atr_table_t *table, int *type_out)
{
    if (card == nullptr || table == nullptr || card->atr.len == 0) return -1;
    // The table ends at the entry whose atr is null. The result is the index of the first match,
    // so an earlier entry wins over a later duplicate.
    for (int i = 0; table[i].atr != nullptr; i++) {
        u8 atr[SC_MAX_ATR_SIZE];
        size_t len = sizeof atr;
        // len must be reset for each entry, because sc_hex_to_bin takes it as the room and
        // overwrites it with the count. An entry that is not valid hex or is too long is passed
        // over without ending the search.
        if (sc_hex_to_bin(table[i].atr, atr, &len) < 0) continue;
        if (len != card->atr.len || memcmp(atr, card->atr.value, len) != 0) continue;
        if (type_out != nullptr) *type_out = table[i].type;
        return i;
    }
    return -1;
}

extern "C" int _sc_card_add_rsa_alg(sc_card_t *card, unsigned int key_length, unsigned long flags,
                                    unsigned long exponent)
{
    if (card == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    if (card->algorithm_count >= SC_MAX_CARD_ALGORITHMS) return SC_ERR_NO_ROOM;
    sc_algorithm_info_t &a = card->algorithms[card->algorithm_count++];
    a.algorithm = SC_ALGORITHM_RSA;
    a.key_length = key_length;
    a.flags = static_cast<unsigned int>(flags);
    a.exponent = exponent;
    return SC_SUCCESS;
}
