// Bencode parsing and encoding for the DHT core. Every read is checked against the end of the
// buffer: datagrams come from anyone.
#include "bencode.hpp"

namespace dhtcore
{
namespace
{

// Decodes a received buffer into a tree of BValue and builds encoded text for sending. bdecode()
// runs a recursive parser that moves one position through the input, and these two limits bound
// its recursion and the number of values it creates. Decoded strings point into the input, which
// must therefore outlive the tree. On the sending side, the helpers return finished encodings that
// BDict stores by key and joins in encode().
constexpr int max_depth = 16;
constexpr size_t max_elements = 1024;

struct Parser {
    std::string_view in;
    size_t pos = 0;
    size_t elements = 0;

    bool number(int64_t &out, char end)
    {
        bool neg = false;
        if (pos < in.size() && in[pos] == '-') {
            neg = true;
            pos++;
        }
        size_t start = pos;
        uint64_t v = 0;
        while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') {
            // Leaves room for one more digit: v may be at most 922337203685477579 here, so the
            // result, and its negation, fit in int64_t.
            if (v > (uint64_t(INT64_MAX) - 9) / 10) return false;
            v = v * 10 + uint64_t(in[pos] - '0');
            pos++;
        }
        // Refuses input with no digits or without the expected end mark, such as "i-e" or "i12".
        if (pos == start || pos >= in.size() || in[pos] != end) return false;
        pos++;
        out = neg ? -int64_t(v) : int64_t(v);
        return true;
    }

    bool string(std::string_view &out)
    {
        int64_t len;
        // number() leaves pos within the input, so the subtraction can't wrap; adding len to pos
        // could overflow.
        if (!number(len, ':') || len < 0 || uint64_t(len) > in.size() - pos) return false;
        out = in.substr(pos, size_t(len));
        pos += size_t(len);
        return true;
    }

    bool value(BValue &v, int depth)
    {
        // elements counts over the whole message, not per list; dictionary keys are not counted.
        if (depth > max_depth || ++elements > max_elements || pos >= in.size()) return false;
        char c = in[pos];
        if (c == 'i') {
            pos++;
            v.kind = BValue::Int;
            return number(v.ival, 'e');
        }
        if (c >= '0' && c <= '9') {
            v.kind = BValue::Str;
            return string(v.sval);
        }
        if (c == 'l') {
            pos++;
            v.kind = BValue::List;
            while (pos < in.size() && in[pos] != 'e') {
                v.items.emplace_back();
                // The reference stays valid because the recursion grows only the child's own
                // vectors.
                if (!value(v.items.back(), depth + 1)) return false;
            }
            if (pos >= in.size()) return false;
            pos++;
            return true;
        }
        if (c == 'd') {
            pos++;
            v.kind = BValue::Dict;
            while (pos < in.size() && in[pos] != 'e') {
                std::string_view key;
                if (!string(key)) return false;
                // Key and value are added in step, so get() can use one index for both.
                v.keys.push_back(key);
                v.items.emplace_back();
                if (!value(v.items.back(), depth + 1)) return false;
            }
            if (pos >= in.size()) return false;
            pos++;
            return true;
        }
        return false;
    }
};

} // namespace

const BValue *BValue::get(std::string_view key) const
{
    if (kind != Dict) return nullptr;
    // Duplicate keys are kept, and the first one wins.
    for (size_t i = 0; i < keys.size(); i++)
        if (keys[i] == key) return &items[i];
    return nullptr;
}

bool BValue::str(std::string_view key, std::string_view &out) const
{
    const BValue *v = get(key);
    if (!v || v->kind != Str) return false;
    out = v->sval;
    return true;
}

bool BValue::integer(std::string_view key, int64_t &out) const
{
    const BValue *v = get(key);
    if (!v || v->kind != Int) return false;
    out = v->ival;
    return true;
}

bool bdecode(std::string_view in, BValue &out)
{
    Parser p{in};
    out = BValue{};
    // "i1ei2e" fails, as parsing stops at 3 of 6 bytes. After a failure out may be partly filled.
    return p.value(out, 0) && p.pos == in.size();
}

std::string bstr(std::string_view s)
{
    std::string out = std::to_string(s.size());
    out += ':';
    out.append(s);
    return out;
}

// Items must already be encoded: the item "2:ab" gives "l2:abe".
std::string blist(const std::vector<std::string> &encoded_items)
{
    std::string out = "l";
    for (const auto &i : encoded_items)
        out += i;
    out += 'e';
    return out;
}

BDict &BDict::str(const std::string &key, std::string_view value)
{
    members_[key] = bstr(value);
    return *this;
}

BDict &BDict::integer(const std::string &key, int64_t value)
{
    std::string v = "i";
    v += std::to_string(value);
    v += 'e';
    members_[key] = std::move(v);
    return *this;
}

// The value goes out unchanged, so it must be one complete encoding, such as a blist() result.
// Setting a key again replaces its value.
BDict &BDict::raw(const std::string &key, std::string encoded)
{
    members_[key] = std::move(encoded);
    return *this;
}

std::string BDict::encode() const
{
    std::string out = "d";
    // The map iterates in byte order of the keys; a = 1 gives "d1:ai1ee".
    for (const auto &[k, v] : members_) {
        out += bstr(k);
        out += v;
    }
    out += 'e';
    return out;
}

} // namespace dhtcore
