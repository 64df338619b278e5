// Rating unit: a value's rating is the number of distinct nodes that reported it for a key, so a
// minimum rating above 1 asks for corroboration before a found node is contacted.
#include "rating.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace
{

// Counts how many different senders reported the same address for the same key. get_rating turns
// value and sender into byte strings through addr_bytes, finds the key and value in one
// process-wide map and adds the sender if it is new. The two limits bound that map until
// free_ratings empties it.
constexpr size_t max_pairs = 4096;
constexpr size_t max_reporters = 64;

std::map<std::string, std::vector<std::string>> reports;

// Address then port, 6 or 18 bytes in network order; empty for a null, short or other-family
// address.
std::string addr_bytes(const struct sockaddr *sa, int salen)
{
    if (sa && sa->sa_family == AF_INET && salen >= int(sizeof(sockaddr_in))) {
        const auto *s4 = reinterpret_cast<const sockaddr_in *>(sa);
        return std::string(reinterpret_cast<const char *>(&s4->sin_addr), 4) +
               std::string(reinterpret_cast<const char *>(&s4->sin_port), 2);
    }
    if (sa && sa->sa_family == AF_INET6 && salen >= int(sizeof(sockaddr_in6))) {
        const auto *s6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        return std::string(reinterpret_cast<const char *>(&s6->sin6_addr), 16) +
               std::string(reinterpret_cast<const char *>(&s6->sin6_port), 2);
    }
    return {};
}

} // namespace

extern "C" {

int get_rating(const unsigned char *key, const struct sockaddr_storage *value, const struct sockaddr *from,
               int fromlen)
{
    std::string v = addr_bytes(reinterpret_cast<const struct sockaddr *>(value), int(sizeof *value));
    if (!key || v.empty()) return 0;
    std::string pair = std::string(reinterpret_cast<const char *>(key), 20) + v;
    auto it = reports.find(pair);
    if (it == reports.end()) {
        // Evicts before inserting, so the new pair survives. The lowest pair in byte order goes,
        // not the oldest.
        if (reports.size() >= max_pairs) reports.erase(reports.begin());
        it = reports.emplace(pair, std::vector<std::string>{}).first;
    }
    auto &who = it->second;
    std::string reporter = addr_bytes(from, fromlen);
    // All unusable senders share the empty string and count as one reporter. The rating stops
    // rising at 64.
    if (std::find(who.begin(), who.end(), reporter) == who.end() && who.size() < max_reporters)
        who.push_back(reporter);
    return int(who.size());
}

void free_ratings(void)
{
    reports.clear();
}

} // extern "C"
