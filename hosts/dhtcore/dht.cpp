// The core's C functions over the process's one node. dht_blacklisted is the application's
// hook; it is weak so that a process running only the core links without one.
#include "dht.h"

#include "dhtnode.hpp"
#include "sha1.hpp"

#include <cstring>
#include <sys/random.h>

// Adapts the C interface to a single DhtNode held in a file-level pointer, which dht_init creates
// and dht_uninit destroys. Datagrams and the passing of time both enter through dht_periodic, and
// search results leave through the callback given to dht_search or, failing that, the one given to
// dht_periodic. Without a node, calls that need one return -1, except the node listings, which
// report zeros; hashing and random bytes work regardless. The pointer is reached without locking,
// so callers must keep their calls from overlapping.
extern "C" int dht_blacklisted(const struct sockaddr *sa, int salen) __attribute__((weak));

namespace
{

dhtcore::DhtNode *node;

} // namespace

extern "C" {

// A second init is refused until dht_uninit has run, so a live node is neither leaked nor swapped.
// The fourth argument is not read.
int dht_init(int s, int s6, const unsigned char *id, const unsigned char *v)
{
    if (node || !id) return -1;
    node = new dhtcore::DhtNode(id);
    node->set_socket(AF_INET, s);
    node->set_socket(AF_INET6, s6);
    // An undefined weak function has a null address, so this test tells whether the application
    // linked a hook.
    if (dht_blacklisted) node->set_blacklist(dht_blacklisted);
    return 1;
}

int dht_uninit(void)
{
    if (!node) return -1;
    delete node;
    node = nullptr;
    return 1;
}

int dht_periodic(const void *buf, size_t buflen, const struct sockaddr *from, int fromlen, time_t *tosleep,
                 dht_callback *callback, void *closure, struct plum_vex_context *)
{
    if (!node) return -1;
    // The datagram goes in before the tick, so an answer that has just arrived clears its pending
    // query before the tick looks for timeouts. A null or empty buffer makes this a plain timer
    // call.
    if (buf && buflen > 0 && fromlen >= 0)
        node->handle(buf, buflen, from, socklen_t(fromlen), callback, closure);
    time_t wait = node->tick(callback, closure);
    if (tosleep) *tosleep = wait;
    return 1;
}

int dht_search(const unsigned char *id, int port, int af, dht_callback *callback, void *closure)
{
    return node ? node->search(id, port, af, callback, closure) : -1;
}

int dht_nodes(int af, int *good_return, int *dubious_return, int *cached_return, int *incoming_return)
{
    int good = 0, dubious = 0, incoming = 0;
    if (node) node->counts(af, &good, &dubious, &incoming);
    if (good_return) *good_return = good;
    if (dubious_return) *dubious_return = dubious;
    if (cached_return) *cached_return = 0;
    if (incoming_return) *incoming_return = incoming;
    return good + dubious;
}

void dht_hash(void *hash_return, int hash_size, const void *v1, int len1, const void *v2, int len2,
              const void *v3, int len3)
{
    if (!hash_return || hash_size <= 0) return;
    dhtcore::Sha1 s;
    dhtcore::sha1_init(s);
    if (v1 && len1 > 0) dhtcore::sha1_update(s, v1, size_t(len1));
    if (v2 && len2 > 0) dhtcore::sha1_update(s, v2, size_t(len2));
    if (v3 && len3 > 0) dhtcore::sha1_update(s, v3, size_t(len3));
    unsigned char d[20];
    dhtcore::sha1_final(s, d);
    // Zeroing first defines the tail of a long result: with hash_size 32, 20 digest bytes are
    // followed by 12 zeros. With hash_size 8 only the first 8 digest bytes are kept.
    memset(hash_return, 0, size_t(hash_size));
    memcpy(hash_return, d, hash_size < 20 ? size_t(hash_size) : 20);
}

int dht_random_bytes(void *buf, size_t size)
{
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues from where the last call
    // stopped.
    while (done < size) {
        ssize_t r = getrandom(static_cast<char *>(buf) + done, size - done, 0);
        if (r < 0) return -1;
        done += size_t(r);
    }
    return int(size);
}

int dht_ping_node(const struct sockaddr *sa, int salen)
{
    return node && salen >= 0 ? node->ping(sa, socklen_t(salen)) : -1;
}

int dht_insert_node(const unsigned char *id, struct sockaddr *sa, int salen)
{
    return node && salen >= 0 ? node->insert(id, sa, socklen_t(salen)) : -1;
}

int dht_get_nodes(struct sockaddr_in *sin, int *num, struct sockaddr_in6 *sin6, int *num6)
{
    // num and num6 are capacities on entry and counts on return; a family with a null array or no
    // capacity reports 0.
    int n4 = 0, n6 = 0;
    if (node && sin && num && *num > 0)
        for (const auto &a : node->good_nodes(AF_INET, size_t(*num)))
            memcpy(&sin[n4++], &a.ss, sizeof(sockaddr_in));
    if (node && sin6 && num6 && *num6 > 0)
        for (const auto &a : node->good_nodes(AF_INET6, size_t(*num6)))
            memcpy(&sin6[n6++], &a.ss, sizeof(sockaddr_in6));
    if (num) *num = n4;
    if (num6) *num6 = n6;
    return n4 + n6;
}

int dht_add_dtn_eid(const unsigned char *eid, size_t eidlen, int kind)
{
    if (!node || !eid) return -1;
    return node->add_eid(std::string_view(reinterpret_cast<const char *>(eid), eidlen), kind);
}

int dht_remove_dtn_eid(const unsigned char *eid, size_t eidlen)
{
    if (!node || !eid) return -1;
    return node->remove_eid(std::string_view(reinterpret_cast<const char *>(eid), eidlen));
}

int dht_ping_dtn_node(const struct sockaddr *sa, int)
{
    return node ? node->ping_dtn(sa) : -1;
}

int dht_get_stats(struct dht_stats *out)
{
    if (!node || !out) return -1;
    *out = node->stats;
    return 0;
}

} // extern "C"
