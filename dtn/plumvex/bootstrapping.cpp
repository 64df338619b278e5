// Bootstrap and saved nodes: pings the nodes behind a DNS name or a saved-nodes file, writes
// the core's good nodes to that file, judges readiness and starts random (probe) lookups.
#include "bootstrapping.h"

#include "blacklist.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

#ifndef PLUMVEX_BOOTSTRAP_NAME
// Gives the core nodes to contact and reports how well connected it is. Addresses from getaddrinfo
// and records from the saved file both end in dht_ping_node. Saving and loading share one binary
// layout: up to 300 IPv4 records of 6 bytes, 20 zero bytes, then up to 300 IPv6 records of 18
// bytes. Readiness is worked out from the core's good-node counts and one flag kept here, and the
// layer's lookups, announcements and periodic work are gated by that level.
#define PLUMVEX_BOOTSTRAP_NAME ""
#endif

namespace
{

constexpr int max_saved = 300;
constexpr size_t separator_size = 20;
constexpr size_t ipv4_record = 6;
constexpr size_t ipv6_record = 18;
constexpr size_t max_file = max_saved * ipv4_record + separator_size + max_saved * ipv6_record; // 7220
constexpr const char *default_service = "6881";

// The default bootstrap name is a build setting; none is built in.
constexpr const char *default_bootstrap_name = PLUMVEX_BOOTSTRAP_NAME;

// Set when readiness first reaches level 3 and not cleared again, so it outlasts plum_vex_uninit.
// It tells level 1 (few good nodes now, enough earlier) from level 0.
int dht_has_been_ready;

bool write_all(const void *p, size_t n, FILE *f)
{
    return fwrite(p, 1, n, f) == n;
}

// perror comes before fclose, which may change errno.
int fail_save(const char *what, FILE *f)
{
    perror(what);
    fclose(f);
    return -1;
}

} // namespace

extern "C" {

int bootstrapping_dns(struct plum_vex_context *ctx, const char *name, const char *service)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // With one socket type getaddrinfo lists an address once, not once per type, so a node gets
    // one ping and counts once in failures.
    hints.ai_socktype = SOCK_DGRAM;
    switch (ctx->type) {
    case 0:
        return 0;
    case 1:
        hints.ai_family = AF_INET;
        break;
    case 2:
        hints.ai_family = AF_INET6;
        break;
    default:
        hints.ai_family = AF_UNSPEC;
        break;
    }
    if (!name) {
        if (!default_bootstrap_name[0]) return EAI_NONAME;
        name = default_bootstrap_name;
        // A null name takes the default service as well, even if the caller passed one.
        service = default_service;
    } else if (!service) {
        service = default_service;
    }

    struct addrinfo *found = nullptr;
    int rc = getaddrinfo(name, service, &hints, &found);
    if (rc != 0) return rc;
    int failures = 0;
    for (struct addrinfo *ai = found; ai; ai = ai->ai_next) {
        int r = dht_ping_node(ai->ai_addr, int(ai->ai_addrlen));
        if (r >= 0) continue;
        failures++;
        if (ai->ai_family == AF_INET) {
            const auto *s4 = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
            fprintf(stderr, "ERROR %d: host: %s : %d\n", r, inet_ntoa(s4->sin_addr), ntohs(s4->sin_port));
        } else if (ai->ai_family == AF_INET6) {
            const auto *s6 = reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr);
            // 46 bytes hold the longest IPv6 text, 45 characters, and its terminator.
            char text[46];
            inet_ntop(AF_INET6, &s6->sin6_addr, text, sizeof text);
            fprintf(stderr, "ERROR %d: host: %s : %d\n", r, text, ntohs(s6->sin6_port));
        }
    }
    freeaddrinfo(found);
    // Minus the number of failed pings: 2 failures among 5 addresses give -2. One failure does not
    // stop the remaining pings.
    return -failures;
}

int bootstrapping_save_conf(const char *file)
{
    FILE *f = fopen(file, "w");
    if (!f) {
        perror("cannot open file to save actual nodes!");
        return -1;
    }
    struct sockaddr_in nodes4[max_saved];
    struct sockaddr_in6 nodes6[max_saved];
    // On entry the room in each array, on return the number of nodes filled in, which the loops
    // below use.
    int n4 = max_saved, n6 = max_saved;
    dht_get_nodes(nodes4, &n4, nodes6, &n6);
    for (int i = 0; i < n4 && i < max_saved; i++) {
        if (!write_all(&nodes4[i].sin_addr, 4, f)) return fail_save("failed to save actual ipv4 node", f);
        // The port is written as it is held, in network byte order, and the load copies it back
        // the same way: 1024 becomes the bytes 4 and 0.
        if (!write_all(&nodes4[i].sin_port, 2, f)) return fail_save("failed to save actual ipv4 port", f);
    }
    static const unsigned char separator[separator_size] = {};
    // Written even when there are no nodes of either family, since the load pings nothing from a
    // file without it.
    if (!write_all(separator, sizeof separator, f))
        return fail_save("failed to write separator between nodes", f);
    for (int i = 0; i < n6 && i < max_saved; i++) {
        if (!write_all(&nodes6[i].sin6_addr, 16, f)) return fail_save("failed to save actual ipv6 node", f);
        if (!write_all(&nodes6[i].sin6_port, 2, f)) return fail_save("failed to save actual ipv6 port", f);
    }
    // fwrite may only have filled the stream's buffer. fclose flushes it, so its result also
    // reports a late write error.
    return fclose(f);
}

int bootstrapping_load_conf(const char *file)
{
    FILE *f = fopen(file, "r");
    if (!f) {
        perror("cannot read the given file");
        return -1;
    }
    auto *buf = static_cast<unsigned char *>(malloc(max_file));
    if (!buf) {
        perror("cannot read the given file");
        fclose(f);
        return -1;
    }
    memset(buf, 1, max_file);
    size_t n = fread(buf, 1, max_file, f);

    // The separator is looked for only where an IPv4 record would begin: a port that is a
    // multiple of 256 ends its record in a zero byte, which an unaligned search would take for
    // the separator's start, losing that node and shifting every IPv6 record after it.
    static const unsigned char zeros[separator_size] = {};
    bool found = false;
    size_t s = 0;
    // n is unsigned: without the first test a 10-byte file would make n - 20 wrap to a huge bound,
    // and the search would run off the buffer.
    for (size_t off = 0; n >= separator_size && off <= n - separator_size; off += ipv4_record) {
        if (memcmp(buf + off, zeros, separator_size) == 0) {
            s = off;
            found = true;
            break;
        }
    }
    if (found) {
        for (size_t i = 0; i < s / ipv4_record; i++) {
            struct sockaddr_in sin;
            memset(&sin, 0, sizeof sin);
            sin.sin_family = AF_INET;
            memcpy(&sin.sin_addr, buf + i * ipv4_record, 4);
            memcpy(&sin.sin_port, buf + i * ipv4_record + 4, 2);
            dht_ping_node(reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
        }
        size_t base = ipv4_record * (s / ipv4_record) + separator_size;
        // The division drops an incomplete last record: 41 bytes with s = 0 leave 21, which is one
        // record and 3 ignored bytes.
        for (size_t i = 0; i < (n - separator_size - s) / ipv6_record; i++) {
            struct sockaddr_in6 sin6;
            memset(&sin6, 0, sizeof sin6);
            sin6.sin6_family = AF_INET6;
            memcpy(&sin6.sin6_addr, buf + base + i * ipv6_record, 16);
            memcpy(&sin6.sin6_port, buf + base + i * ipv6_record + 16, 2);
            dht_ping_node(reinterpret_cast<struct sockaddr *>(&sin6), sizeof sin6);
        }
    }
    free(buf);
    return fclose(f);
}

// The families are judged separately, not summed: 3 and 10 good nodes give 2, while 5 and 5 give 0
// or 1. A family without a socket counts as 0. Periodic work re-announces only above level 1;
// lookups and new announcements are held back only at 0.
PLUMVEX_EXPORT int plum_vex_ready_for_work(struct plum_vex_context *ctx)
{
    int good4 = 0, good6 = 0;
    if (ctx->ipv4socket >= 0) dht_nodes(AF_INET, &good4, nullptr, nullptr, nullptr);
    if (ctx->ipv6socket >= 0) dht_nodes(AF_INET6, &good6, nullptr, nullptr, nullptr);
    if (good4 >= 30 || good6 >= 30) {
        dht_has_been_ready = 1;
        return 3;
    }
    if ((good4 >= 8 && good4 <= 29) || (good6 >= 8 && good6 <= 29)) return 2;
    return dht_has_been_ready ? 1 : 0;
}

void bootstrapping_start_random_lookup(struct plum_vex_context *ctx, dht_callback *callback)
{
    unsigned char id[20];
    dht_random_bytes(id, sizeof id);
    // The id must be listed before the searches start. The layer's callback blacklists a node that
    // returns values for a listed key, as nobody should hold values for a random one.
    if (blacklist_is_enabled()) blacklist_blacklist_id(id);
    if (ctx->ipv4socket >= 0) dht_search(id, 0, AF_INET, callback, nullptr);
    if (ctx->ipv6socket >= 0) dht_search(id, 0, AF_INET6, callback, nullptr);
}

PLUMVEX_EXPORT int plum_vex_insert_node(const unsigned char *id, struct sockaddr *sa, int salen)
{
    return dht_insert_node(id, sa, salen);
}

PLUMVEX_EXPORT int plum_vex_ping_node(const struct sockaddr *sa, int salen)
{
    return dht_ping_node(sa, salen);
}

} // extern "C"
