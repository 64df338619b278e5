// Bencode for KRPC messages: a bounded parser over a received datagram and a small encoder.
// Parsed strings are views into the datagram, so a parsed value lives no longer than its buffer.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dhtcore
{

struct BValue {
    enum Kind { Int, Str, List, Dict } kind = Int;
    int64_t ival = 0;
    std::string_view sval;
    std::vector<BValue> items;          // List, or a Dict's values
    std::vector<std::string_view> keys; // Dict's keys in wire order, one per item

    const BValue *get(std::string_view key) const;
    // The member's string, or empty with ok false when absent or not a string.
    bool str(std::string_view key, std::string_view &out) const;
    bool integer(std::string_view key, int64_t &out) const;
};

// Parses exactly one value covering the whole buffer; false on any malformation, excess
// nesting or trailing bytes.
bool bdecode(std::string_view in, BValue &out);

// Encoder for dictionaries: keys come out sorted, as bencode requires.
class BDict
{
  public:
    BDict &str(const std::string &key, std::string_view value);
    BDict &integer(const std::string &key, int64_t value);
    BDict &raw(const std::string &key, std::string encoded);
    std::string encode() const;

  private:
    std::map<std::string, std::string> members_;
};

std::string bstr(std::string_view s);
std::string blist(const std::vector<std::string> &encoded_items);

} // namespace dhtcore
