// Blacklist unit: a node that returns values for a random probe id is lying (nobody announced
// it) and is ignored from then on. Nodes are matched by address and port.
#include "blacklist.h"

#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace
{

constexpr size_t max_probe_ids = 64;
constexpr size_t max_nodes = 1024;

bool enabled;
std::deque<std::string> probe_ids;
std::vector<std::string> nodes;

// Family, address and port as one comparable string; empty for anything else.
std::string node_key(const struct sockaddr *sa, int salen)
{
    if (!sa) return {};
    if (sa->sa_family == AF_INET && salen >= int(sizeof(sockaddr_in))) {
        const auto *s4 = reinterpret_cast<const sockaddr_in *>(sa);
        std::string k(1, '4');
        k.append(reinterpret_cast<const char *>(&s4->sin_addr), 4);
        k.append(reinterpret_cast<const char *>(&s4->sin_port), 2);
        return k;
    }
    if (sa->sa_family == AF_INET6 && salen >= int(sizeof(sockaddr_in6))) {
        const auto *s6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        std::string k(1, '6');
        k.append(reinterpret_cast<const char *>(&s6->sin6_addr), 16);
        k.append(reinterpret_cast<const char *>(&s6->sin6_port), 2);
        return k;
    }
    return {};
}

} // namespace

extern "C" {

int blacklist_enable(int on)
{
    enabled = on != 0;
    return 0;
}

int blacklist_is_enabled(void)
{
    return enabled ? 1 : 0;
}

int blacklist_id_blacklisted(const unsigned char *key)
{
    std::string k(reinterpret_cast<const char *>(key), 20);
    for (const auto &p : probe_ids)
        if (p == k) return 1;
    return 0;
}

void blacklist_blacklist_id(const unsigned char *key)
{
    if (blacklist_id_blacklisted(key)) return;
    if (probe_ids.size() >= max_probe_ids) probe_ids.pop_front();
    probe_ids.emplace_back(reinterpret_cast<const char *>(key), 20);
}

void blacklist_blacklist_node(const struct sockaddr *from, const unsigned char *)
{
    // The sender's length is implied by its family; callers hand us the core's own records.
    int len = from && from->sa_family == AF_INET6 ? int(sizeof(sockaddr_in6)) : int(sizeof(sockaddr_in));
    std::string k = node_key(from, len);
    if (k.empty() || blacklist_blacklisted(from, len) || nodes.size() >= max_nodes) return;
    nodes.push_back(k);
}

int blacklist_blacklisted(const struct sockaddr *sa, int salen)
{
    std::string k = node_key(sa, salen);
    if (k.empty()) return 0;
    for (const auto &n : nodes)
        if (n == k) return 1;
    return 0;
}

int blacklist_size(void)
{
    return int(nodes.size());
}

void blacklist_free(void)
{
    probe_ids.clear();
    probe_ids.shrink_to_fit();
    nodes.clear();
    nodes.shrink_to_fit();
}

} // extern "C"
