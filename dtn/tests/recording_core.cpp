// The recording core behind the dht_* symbols, the rating unit and the application's hook.
#include "recording_core.hpp"

#include "plumvex.h"
#include "rating.h"
#include "sha1.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

// Default visibility exports the symbol even in a build that hides symbols by default, so calls to
// time and socket from other modules can be bound to these definitions and not to the C library's.
#define INTERPOSE __attribute__((visibility("default")))

RecordingCore core;

void reset_core()
{
    // Replaces recorded calls, prepared results, the fake clock and the failing family in one go.
    // The counter inside dht_random_bytes is separate and runs on.
    core = RecordingCore{};
}

std::string key_of(const std::string &eid)
{
    dhtcore::Sha1 s;
    dhtcore::sha1_init(s);
    dhtcore::sha1_update(s, eid.data(), eid.size());
    unsigned char d[20];
    dhtcore::sha1_final(s, d);
    // The length is passed explicitly because a digest can contain zero bytes.
    return std::string(reinterpret_cast<char *>(d), 20);
}

PingCall describe(const sockaddr *sa, int len)
{
    // A null address gives family -1. len is recorded as received and does not limit the read, so
    // sa must point to a full structure of its family.
    PingCall p{sa ? sa->sa_family : -1, len, "", 0};
    char text[INET6_ADDRSTRLEN] = "";
    if (sa && sa->sa_family == AF_INET) {
        const auto *s4 = reinterpret_cast<const sockaddr_in *>(sa);
        inet_ntop(AF_INET, &s4->sin_addr, text, sizeof text);
        p.port = ntohs(s4->sin_port);
    } else if (sa && sa->sa_family == AF_INET6) {
        const auto *s6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        inet_ntop(AF_INET6, &s6->sin6_addr, text, sizeof text);
        p.port = ntohs(s6->sin6_port);
    }
    p.address = text;
    return p;
}

extern "C" {

INTERPOSE time_t time(time_t *out)
{
    // Not every architecture has a time system call (32-bit ARM has none); the C library's
    // clock_gettime does not come back here.
    timespec ts{};
    if (!core.fake_now) clock_gettime(CLOCK_REALTIME, &ts);
    // 0 stands for "use the real clock" and so cannot be chosen as a fake time.
    time_t now = core.fake_now ? time_t(core.fake_now) : ts.tv_sec;
    if (out) *out = now;
    return now;
}

INTERPOSE int socket(int domain, int type, int protocol)
{
    if (domain == core.failing_socket_family) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    // Going through the system call avoids calling this function again. Failures still arrive as
    // -1 with errno set.
    return int(syscall(SYS_socket, domain, type, protocol));
}

int dht_init(int s, int s6, const unsigned char *, const unsigned char *)
{
    core.inits++;
    core.init_s = s;
    core.init_s6 = s6;
    return core.init_result;
}

int dht_uninit(void)
{
    core.uninits++;
    return core.uninit_result;
}

int dht_periodic(const void *, size_t, const struct sockaddr *, int, time_t *tosleep, dht_callback *callback,
                 void *, struct plum_vex_context *ctx)
{
    core.periodics++;
    core.periodic_callback = callback;
    core.periodic_ctx = ctx;
    if (tosleep) *tosleep = 1;
    return core.periodic_result;
}

int dht_search(const unsigned char *id, int port, int af, dht_callback *callback, void *)
{
    // The 20 bytes are copied, as the caller's id may not outlive the call. The search is recorded
    // before the result is chosen, so one that fails is counted too.
    core.searches.push_back(
        SearchCall{std::string(reinterpret_cast<const char *>(id), 20), port, af, callback});
    return af == AF_INET ? core.search_result4 : core.search_result6;
}

int dht_nodes(int af, int *good, int *dubious, int *cached, int *incoming)
{
    int g = af == AF_INET ? core.good4 : af == AF_INET6 ? core.good6 : 0;
    if (good) *good = g;
    if (dubious) *dubious = 0;
    if (cached) *cached = 0;
    if (incoming) *incoming = 0;
    return g;
}

void dht_hash(void *out, int outlen, const void *v1, int l1, const void *v2, int l2, const void *v3, int l3)
{
    dhtcore::Sha1 s;
    dhtcore::sha1_init(s);
    // The three parts are hashed as one stream with no separator, so "ab" and "c" give the same
    // digest as "a" and "bc".
    dhtcore::sha1_update(s, v1, size_t(l1));
    dhtcore::sha1_update(s, v2, size_t(l2));
    dhtcore::sha1_update(s, v3, size_t(l3));
    unsigned char d[20];
    dhtcore::sha1_final(s, d);
    // Copies at most the 20 bytes of the digest; a longer output buffer keeps its old contents
    // after them.
    memcpy(out, d, size_t(outlen < 20 ? outlen : 20));
}

int dht_random_bytes(void *buf, size_t size)
{
    for (size_t i = 0; i < size; i++)
        static_cast<unsigned char *>(buf)[i] = core.next_random++;
    return core.random_result;
}

int dht_ping_node(const struct sockaddr *sa, int salen)
{
    core.pings.push_back(describe(sa, salen));
    return core.ping_result;
}

int dht_insert_node(const unsigned char *id, struct sockaddr *sa, int salen)
{
    core.inserts.push_back(InsertCall{std::string(reinterpret_cast<const char *>(id), 20), sa, salen});
    return core.insert_result;
}

int dht_get_nodes(struct sockaddr_in *sin, int *num, struct sockaddr_in6 *sin6, int *num6)
{
    int n4 = 0, n6 = 0;
    // On entry *num is the room in the array, on return the number written. Nodes that do not fit
    // are left out silently, and the same holds for IPv6.
    for (const auto &s : core.nodes4)
        if (n4 < *num) sin[n4++] = s;
    for (const auto &s : core.nodes6)
        if (n6 < *num6) sin6[n6++] = s;
    *num = n4;
    *num6 = n6;
    return n4 + n6;
}

int dht_add_dtn_eid(const unsigned char *eid, size_t eidlen, int kind)
{
    core.added_eids.emplace_back(std::string(reinterpret_cast<const char *>(eid), eidlen), kind);
    return 1;
}

int dht_remove_dtn_eid(const unsigned char *eid, size_t eidlen)
{
    core.removed_eids.emplace_back(reinterpret_cast<const char *>(eid), eidlen);
    return 1;
}

int dht_ping_dtn_node(const struct sockaddr *sa, int salen)
{
    core.dtn_pings.push_back(describe(sa, salen));
    return 0;
}

int dht_get_stats(struct dht_stats *)
{
    return -1;
}

int get_rating(const unsigned char *key, const struct sockaddr_storage *value, const struct sockaddr *from,
               int fromlen)
{
    // The record is copied, and its address is kept as well so that a test can tell whether two
    // values shared one. from stays a bare pointer, usable just while the sender's structure
    // exists.
    core.rating_calls.push_back(RatingCall{std::string(reinterpret_cast<const char *>(key), 20), *value,
                                           reinterpret_cast<const sockaddr *>(value), from, fromlen});
    size_t i = core.rating_calls.size() - 1;
    // The rating is picked by the number of calls recorded so far, so clearing rating_calls starts
    // the list again. Calls past its end get 0.
    return i < core.ratings.size() ? core.ratings[i] : 0;
}

void free_ratings(void)
{
    core.free_ratings_calls++;
}

void plum_vex_operation_done(const unsigned char *key)
{
    core.operations_done.emplace_back(reinterpret_cast<const char *>(key), 20);
}

} // extern "C"
