/* The file system and PIN applet shared by the simulated cards. */
#include <cstring>

#include "simcard.h"

namespace sim
{

// Keeps a tree of directories and files and answers file and PIN commands on it. Each node owns
// its children, while parent, cur_df and cur_ef are plain pointers into the tree. select and file
// creation move the current position, which reading, updating, deleting and listing then work
// from. pin_command keeps the verified flags that updates consult. fs_respond is the entry for all
// these commands, and respond just passes on to it.
fs_node *fs_node::child(uint16_t id) const
{
    for (const auto &c : children)
        if (c->fid == id) return c.get();
    return nullptr;
}

fs_card::fs_card() : root(std::make_unique<fs_node>())
{
    root->fid = 0x3F00;
    root->df = true;
    cur_df = root.get();
}

fs_node *fs_card::add(const std::string &path, bool df, bytes content)
{
    bytes p = from_hex(path);
    fs_node *n = root.get();
    // The first two bytes are taken as the root's identifier and skipped unchecked. For
    // 3F0050154401 the loop handles 5015, then 4401.
    for (size_t i = 2; i + 1 < p.size(); i += 2) {
        uint16_t id = static_cast<uint16_t>(p[i] << 8 | p[i + 1]);
        const bool last = i + 2 >= p.size();
        fs_node *c = n->child(id);
        // An existing node at the end of the path is replaced together with everything below it;
        // nodes on the way are kept.
        if (c != nullptr && last) {
            for (auto it = n->children.begin(); it != n->children.end(); ++it)
                if (it->get() == c) {
                    n->children.erase(it);
                    break;
                }
            c = nullptr;
        }
        if (c == nullptr) {
            auto node = std::make_unique<fs_node>();
            node->fid = id;
            // Missing nodes on the way are created as directories whatever df says, as only those
            // can lead further.
            node->df = last ? df : true;
            node->parent = n;
            if (last) node->content = std::move(content);
            // The plain pointer is taken before the move, which leaves node empty.
            c = node.get();
            n->children.push_back(std::move(node));
        }
        n = c;
    }
    return n;
}

fs_node *fs_card::find(const std::string &path) const
{
    bytes p = from_hex(path);
    fs_node *n = root.get();
    for (size_t i = 2; n != nullptr && i + 1 < p.size(); i += 2)
        n = n->child(static_cast<uint16_t>(p[i] << 8 | p[i + 1]));
    return n;
}

answer fs_card::fcp(const fs_node *n) const
{
    // A file just created has no content yet, so its declared size is reported until the content
    // outgrows it.
    size_t size = n->content.size() > n->declared_size ? n->content.size() : n->declared_size;
    bytes body = {0x80,
                  0x02,
                  static_cast<uint8_t>(size >> 8),
                  static_cast<uint8_t>(size),
                  0x82,
                  0x01,
                  static_cast<uint8_t>(n->df ? 0x38 : 0x01),
                  0x83,
                  0x02,
                  static_cast<uint8_t>(n->fid >> 8),
                  static_cast<uint8_t>(n->fid)};
    if (n->update_pin >= 0) body.insert(body.end(), {0x86, 0x02, 0x01, static_cast<uint8_t>(n->update_pin)});
    // The body is 11 bytes, or 15 with the PIN entry, so one length byte is enough.
    return {cat({bytes{0x62, static_cast<uint8_t>(body.size())}, body}), 0x9000};
}

answer fs_card::select(const command &cmd)
{
    const bytes &d = cmd.data;
    if (d.empty() || d.size() % 2 != 0) return {{}, 0x6A87};
    fs_node *n = nullptr;
    if (cmd.p1 == 0x00 && d.size() == 2) {
        uint16_t id = static_cast<uint16_t>(d[0] << 8 | d[1]);
        // The root is reachable from anywhere. Other identifiers are looked up in the current
        // directory first, then beside it; that second search also finds the current directory
        // itself.
        if (id == 0x3F00)
            n = root.get();
        else if ((n = cur_df->child(id)) == nullptr && cur_df->parent != nullptr)
            n = cur_df->parent->child(id);
    } else if (cmd.p1 == 0x08 || cmd.p1 == 0x09) {
        // The path starts from the root for 08 and from the current directory for 09, without
        // naming the starting point.
        n = cmd.p1 == 0x08 ? root.get() : cur_df;
        for (size_t i = 0; n != nullptr && i < d.size(); i += 2)
            n = n->child(static_cast<uint16_t>(d[i] << 8 | d[i + 1]));
    }
    // Returned before either pointer changes, so a failed selection keeps the old one. P1 values
    // not handled above end here too.
    if (n == nullptr) return {{}, 0x6A82};
    if (n->df) {
        cur_df = n;
        cur_ef = nullptr;
    } else {
        // Selecting a file also moves to its directory, so later lookups start beside it.
        cur_df = n->parent;
        cur_ef = n;
    }
    if (cmd.p2 == 0x0C) return {{}, 0x9000};
    return fcp(n);
}

answer fs_card::pin_command(const command &cmd)
{
    auto it = pins.find(cmd.p2);
    if (it == pins.end()) return {{}, 0x6A88};
    pin_state &pin = it->second;
    // Shared by verifying and changing. An exhausted counter refuses even the right value; a wrong
    // one costs a try and clears verified, so from 3 tries the first miss answers 63C2. Success
    // restores 3.
    auto check = [&](const bytes &offered) -> uint16_t {
        if (pin.tries == 0) return 0x6983;
        if (offered != pin.value) {
            pin.tries--;
            pin.verified = false;
            return static_cast<uint16_t>(0x63C0 | pin.tries);
        }
        pin.tries = 3;
        pin.verified = true;
        return 0x9000;
    };
    if (cmd.ins == 0x20) {
        // Without data this only asks for the state and costs no try.
        if (cmd.data.empty()) return {{}, pin.verified ? uint16_t(0x9000) : uint16_t(0x63C0 | pin.tries)};
        return {{}, check(cmd.data)};
    }
    if (cmd.ins == 0x24) {
        // This form sets the new value without the old one, so the PIN must already be verified.
        if (cmd.p1 == 0x01) {
            if (!pin.verified) return {{}, 0x6982};
            pin.value = cmd.data;
            return {{}, 0x9000};
        }
        // Old and new value arrive joined and are split at the stored length: with a 4-byte PIN, 8
        // bytes are 4 old and 4 new. At least one new byte is required.
        if (cmd.data.size() <= pin.value.size()) return {{}, 0x6700};
        uint16_t sw = check(slice(cmd.data, 0, pin.value.size()));
        if (sw == 0x9000) pin.value = slice(cmd.data, pin.value.size(), cmd.data.size() - pin.value.size());
        return {{}, sw};
    }
    // RESET RETRY COUNTER, with the new value only once the unblocking PIN was verified.
    if (cmd.p1 != 0x02 || unblock_needs < 0 || !pins[unblock_needs].verified) return {{}, 0x6982};
    pin.value = cmd.data;
    // Makes a blocked PIN usable again but leaves its verified flag as it was.
    pin.tries = 3;
    return {{}, 0x9000};
}

answer fs_card::respond(const command &cmd)
{
    return fs_respond(cmd);
}

answer fs_card::fs_respond(const command &cmd)
{
    auto may_update = [&](const fs_node *n) {
        // A negative update_pin means no PIN is needed. The count check comes first because
        // operator[] would add a missing entry.
        return n->update_pin < 0 || (pins.count(n->update_pin) > 0 && pins[n->update_pin].verified);
    };
    switch (cmd.ins) {
    case 0xA4:
        return select(cmd);
    case 0xB0: {
        if (cur_ef == nullptr) return {{}, 0x6986};
        size_t off = static_cast<size_t>(cmd.p1 & 0x7F) << 8 | cmd.p2;
        if (off > cur_ef->content.size()) return {{}, 0x6B00};
        // Reading past the end is shortened: 300 bytes read from offset 256 give 44. An offset
        // equal to the size gives empty data with 9000.
        size_t n = cur_ef->content.size() - off < cmd.le ? cur_ef->content.size() - off : cmd.le;
        return {slice(cur_ef->content, off, n), 0x9000};
    }
    case 0xD6: {
        if (cur_ef == nullptr) return {{}, 0x6986};
        if (!may_update(cur_ef)) return {{}, 0x6982};
        size_t off = static_cast<size_t>(cmd.p1 & 0x7F) << 8 | cmd.p2;
        // Writing past the end enlarges the file, and any gap is filled with zeros. This must come
        // before the copy, which needs the room.
        if (cur_ef->content.size() < off + cmd.data.size()) cur_ef->content.resize(off + cmd.data.size());
        memcpy(cur_ef->content.data() + off, cmd.data.data(), cmd.data.size());
        return {{}, 0x9000};
    }
    case 0xE0: {
        const bytes &d = cmd.data;
        if (d.size() < 2 || d[0] != 0x62) return {{}, 0x6A80};
        auto node = std::make_unique<fs_node>();
        bool has_id = false;
        // Starts after the outer tag and a single length byte. The condition keeps each object's
        // value inside the data, so the walk ends at the first one that would run over.
        for (size_t i = 2; i + 2 <= d.size() && i + 2 + d[i + 1] <= d.size(); i += 2 + d[i + 1]) {
            const uint8_t *v = d.data() + i + 2;
            if (d[i] == 0x83 && d[i + 1] == 2)
                node->fid = static_cast<uint16_t>(v[0] << 8 | v[1]), has_id = true;
            if (d[i] == 0x80 && d[i + 1] == 2) node->declared_size = static_cast<size_t>(v[0] << 8 | v[1]);
            if (d[i] == 0x82 && d[i + 1] == 1) node->df = v[0] == 0x38;
        }
        if (!has_id) return {{}, 0x6A80};
        // Identifiers must be unique only within one directory.
        if (cur_df->child(node->fid) != nullptr) return {{}, 0x6A89};
        node->parent = cur_df;
        fs_node *n = node.get();
        cur_df->children.push_back(std::move(node));
        // The new node becomes the current one, so a following update needs no selection.
        if (n->df)
            cur_df = n, cur_ef = nullptr;
        else
            cur_ef = n;
        return {{}, 0x9000};
    }
    case 0xE4: {
        if (cmd.data.size() != 2) return {{}, 0x6A80};
        uint16_t id = static_cast<uint16_t>(cmd.data[0] << 8 | cmd.data[1]);
        for (auto it = cur_df->children.begin(); it != cur_df->children.end(); ++it)
            if ((*it)->fid == id) {
                // Erasing destroys the node, so the pointer to it has to be cleared first.
                if (cur_ef == it->get()) cur_ef = nullptr;
                cur_df->children.erase(it);
                return {{}, 0x9000};
            }
        return {{}, 0x6A82};
    }
    case 0x58: {
        bytes ids;
        for (const auto &c : cur_df->children)
            ids.insert(ids.end(), {static_cast<uint8_t>(c->fid >> 8), static_cast<uint8_t>(c->fid)});
        // The list is cut to the expected length, two bytes for each entry.
        if (ids.size() > cmd.le) ids.resize(cmd.le);
        return {ids, 0x9000};
    }
    case 0xDA:
    case 0xCA: {
        // Data objects are files directly under the root, with P1 and P2 as their identifier, so
        // the current selection plays no part.
        fs_node *n = root->child(static_cast<uint16_t>(cmd.p1 << 8 | cmd.p2));
        if (n == nullptr || n->df) return {{}, 0x6A88};
        if (cmd.ins == 0xCA) return {n->content, 0x9000};
        if (!may_update(n)) return {{}, 0x6982};
        n->content = cmd.data;
        return {{}, 0x9000};
    }
    case 0x20:
    case 0x24:
    case 0x2C:
        return pin_command(cmd);
    default:
        return {{}, 0x6D00};
    }
}

} // namespace sim
