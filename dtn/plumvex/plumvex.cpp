// The DHT layer: context and sockets, the lookup and announcement tables, the periodic work and
// the event callback that turns values found by the core into DTN pings.
#include "plumvex.h"

#include "blacklist.h"
#include "bootstrapping.h"
#include "dht.h"
#include "list.h"
#include "rating.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

namespace
{

struct list_entry *lookuptable;
struct list_entry *announcetable;
unsigned int minimum_rating = 1;

constexpr int reannounce_age = 600;
constexpr int cleanup_age = 1800;

// Nodes already pinged for a key since its last search started: every peer that answers a
// search may name the same node, and that node hears one ping per search. A search whose
// peers name more distinct nodes than this is being flooded; the rest are not pinged.
constexpr unsigned max_pinged = 64;

struct node_address {
    unsigned char family;
    unsigned char address[16];
    unsigned char port[2];
};

struct pinged_nodes {
    unsigned char key[20];
    unsigned count;
    struct node_address nodes[max_pinged];
    struct pinged_nodes *next;
};

struct pinged_nodes *pingedtable;

void eid_key(unsigned char key[20], const unsigned char *eid, size_t eidlen)
{
    dht_hash(key, 20, eid, int(eidlen), "", 0, "", 0);
}

// A DTN ping goes only to one node: never to an unspecified, multicast or broadcast address,
// nor to port 0, whatever the peers that reported it say.
bool pingable(const struct sockaddr_storage &record)
{
    if (record.ss_family == AF_INET) {
        const auto &s4 = reinterpret_cast<const struct sockaddr_in &>(record);
        uint32_t a = ntohl(s4.sin_addr.s_addr);
        return s4.sin_port != 0 && a != INADDR_ANY && a != INADDR_BROADCAST && !IN_MULTICAST(a);
    }
    if (record.ss_family == AF_INET6) {
        const auto &s6 = reinterpret_cast<const struct sockaddr_in6 &>(record);
        const struct in6_addr &a = s6.sin6_addr;
        if (s6.sin6_port == 0 || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_MULTICAST(&a)) return false;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            uint32_t v4;
            memcpy(&v4, a.s6_addr + 12, 4);
            v4 = ntohl(v4);
            return v4 != INADDR_ANY && v4 != INADDR_BROADCAST && !IN_MULTICAST(v4);
        }
        return true;
    }
    return false;
}

struct node_address address_of(const struct sockaddr_storage &record)
{
    struct node_address n;
    memset(&n, 0, sizeof n);
    n.family = record.ss_family == AF_INET ? 4 : 6;
    if (record.ss_family == AF_INET) {
        const auto &s4 = reinterpret_cast<const struct sockaddr_in &>(record);
        memcpy(n.address, &s4.sin_addr, 4);
        memcpy(n.port, &s4.sin_port, 2);
    } else {
        const auto &s6 = reinterpret_cast<const struct sockaddr_in6 &>(record);
        memcpy(n.address, &s6.sin6_addr, 16);
        memcpy(n.port, &s6.sin6_port, 2);
    }
    return n;
}

// Records a ping of the node for the key's current search; false when the node was pinged
// already, or cannot be recorded (no room), so that it is not pinged now.
bool first_ping(const unsigned char *key, const struct sockaddr_storage &record)
{
    struct pinged_nodes *p = pingedtable;
    while (p && memcmp(p->key, key, 20) != 0)
        p = p->next;
    if (!p) {
        p = static_cast<struct pinged_nodes *>(calloc(1, sizeof *p));
        if (!p) return false;
        memcpy(p->key, key, 20);
        p->next = pingedtable;
        pingedtable = p;
    }
    struct node_address n = address_of(record);
    for (unsigned i = 0; i < p->count; i++)
        if (memcmp(&p->nodes[i], &n, sizeof n) == 0) return false;
    if (p->count == max_pinged) return false;
    p->nodes[p->count++] = n;
    return true;
}

// Forgets the pinged nodes of one key (null: of the keys the lookup table no longer holds).
void forget_pinged(const unsigned char *key)
{
    for (struct pinged_nodes **p = &pingedtable; *p;) {
        struct pinged_nodes *e = *p;
        bool drop = key ? memcmp(e->key, key, 20) == 0 : !getFromList(e->key, &lookuptable);
        if (drop) {
            *p = e->next;
            free(e);
        } else {
            p = &e->next;
        }
    }
}

void forget_all_pinged()
{
    while (struct pinged_nodes *e = pingedtable) {
        pingedtable = e->next;
        free(e);
    }
}

// The list unit's clean-up goes by age alone. An announcement the application still serves
// must outlive it: one made before the DHT was ready carries time 0 and waits for its first
// sending, and one made while the DHT has too few nodes to re-announce keeps its old time. Such
// entries are taken out of the table around the clean-up, so that it cannot reach them.
void clean_up_announcements()
{
    struct list_entry *kept = nullptr;
    struct list_entry **kept_tail = &kept;
    for (struct list_entry **p = &announcetable; *p;) {
        struct list_entry *e = *p;
        if (e->active) {
            *p = e->next;
            e->next = nullptr;
            *kept_tail = e;
            kept_tail = &e->next;
        } else {
            p = &e->next;
        }
    }
    cleanUpList(&announcetable, cleanup_age);
    *kept_tail = announcetable;
    announcetable = kept;
}

void callback(void *closure, int event, const unsigned char *key, const void *data, size_t datalen,
              const struct sockaddr *from, int fromlen)
{
    if (event == DHT_EVENT_SEARCH_DONE || event == DHT_EVENT_SEARCH_DONE6) {
        if (struct list_entry *e = getFromList(key, &lookuptable)) {
            if (e->status == 0)
                e->status = 1;
            else if (e->status == 2)
                e->status = 3;
        }
        plum_vex_operation_done(key);
        return;
    }
    if (event != DHT_EVENT_VALUES && event != DHT_EVENT_VALUES6) return;

    if (blacklist_is_enabled() && blacklist_id_blacklisted(key)) {
        blacklist_blacklist_node(from, key);
        return;
    }
    if (!getFromList(key, &lookuptable)) return;
    int family = event == DHT_EVENT_VALUES ? AF_INET : AF_INET6;
    size_t value_size = family == AF_INET ? 6 : 18;
    size_t count = datalen / value_size;
    if (count == 0) return;
    auto *records = static_cast<struct sockaddr_storage *>(calloc(count, sizeof(struct sockaddr_storage)));
    auto *ratings = static_cast<int *>(calloc(count, sizeof(int)));
    if (!records || !ratings) {
        // Without room to rate them the values cannot be judged; they are dropped.
        free(records);
        free(ratings);
        return;
    }
    const auto *values = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < count; i++) {
        cpyvaluetosocketstorage(&records[i], values + i * value_size, family);
        ratings[i] = get_rating(key, &records[i], from, fromlen);
    }
    // The ping's length is that of the value's own family: the sender's may differ, or be 0.
    int record_len = family == AF_INET ? int(sizeof(struct sockaddr_in)) : int(sizeof(struct sockaddr_in6));
    for (size_t i = 0; i < count; i++)
        if (ratings[i] > 0 && unsigned(ratings[i]) >= minimum_rating && pingable(records[i]) &&
            first_ping(key, records[i]))
            dht_ping_dtn_node(reinterpret_cast<struct sockaddr *>(&records[i]), record_len);
    free(records);
    free(ratings);
}

int bind_ipv4(struct plum_vex_context *ctx)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    if (!ctx->bind4 || inet_pton(AF_INET, ctx->bind4, &sin.sin_addr) != 1) {
        // A missing address is the wildcard; a malformed one is reported and replaced by it.
        if (ctx->bind4) perror("wrong bind interface: IPv4");
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    sin.sin_port = htons(uint16_t(ctx->port));
    int rc = bind(ctx->ipv4socket, reinterpret_cast<struct sockaddr *>(&sin), 16);
    if (rc < 0) perror("bind(IPv4)");
    return rc;
}

int bind_ipv6(struct plum_vex_context *ctx)
{
    int one = 1;
    int rc = setsockopt(ctx->ipv6socket, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (rc < 0) {
        perror("setsockopt(IPV6_V6ONLY)");
        return rc;
    }
    struct sockaddr_in6 sin6;
    memset(&sin6, 0, sizeof sin6);
    sin6.sin6_family = AF_INET6;
    if (!ctx->bind6 || inet_pton(AF_INET6, ctx->bind6, &sin6.sin6_addr) != 1) {
        if (ctx->bind6) perror("wrong bind interface: IPv6");
        sin6.sin6_addr = in6addr_any;
    }
    sin6.sin6_port = htons(uint16_t(ctx->port));
    rc = bind(ctx->ipv6socket, reinterpret_cast<struct sockaddr *>(&sin6), 28);
    if (rc < 0) perror("bind(IPv6)");
    return rc;
}

} // namespace

extern "C" {

int plum_vex_initstruct(struct plum_vex_context *ctx)
{
    ctx->ipv4socket = -1;
    ctx->ipv6socket = -1;
    ctx->port = 9999;
    ctx->type = 3;
    ctx->bind4 = nullptr;
    ctx->bind6 = nullptr;
    ctx->minimum_rating = 0;
    ctx->spare = 0;
    return dht_random_bytes(ctx->id, sizeof ctx->id);
}

int plum_vex_init_sockets(struct plum_vex_context *ctx)
{
    if (unsigned(ctx->port) - 1 > 0xFFFE) return -3;
    switch (ctx->type) {
    case 0:
        ctx->ipv4socket = -1;
        ctx->ipv6socket = -1;
        return 0;
    case 1:
        ctx->ipv6socket = -1;
        ctx->ipv4socket = socket(AF_INET, SOCK_DGRAM, 0);
        if (ctx->ipv4socket < 0) {
            perror("socket(IPv4)");
            return -1;
        }
        break;
    case 2:
        ctx->ipv4socket = -1;
        ctx->ipv6socket = socket(AF_INET6, SOCK_DGRAM, 0);
        if (ctx->ipv6socket < 0) {
            perror("socket(IPv6)");
            return -2;
        }
        break;
    case 3:
        ctx->ipv4socket = socket(AF_INET, SOCK_DGRAM, 0);
        if (ctx->ipv4socket < 0) perror("socket(IPv4)");
        ctx->ipv6socket = socket(AF_INET6, SOCK_DGRAM, 0);
        if (ctx->ipv6socket < 0) {
            perror("socket(IPv6)");
            return -2;
        }
        if (ctx->ipv4socket < 0) return -1;
        break;
    default:
        break;
    }
    if (ctx->ipv4socket >= 0) {
        int rc = bind_ipv4(ctx);
        if (rc < 0) return rc;
    }
    if (ctx->ipv6socket >= 0) {
        int rc = bind_ipv6(ctx);
        if (rc < 0) return rc;
    }
    return 0;
}

int plum_vex_init(struct plum_vex_context *ctx)
{
    lookuptable = nullptr;
    announcetable = nullptr;
    forget_all_pinged();
    minimum_rating = ctx->minimum_rating;
    return dht_init(ctx->ipv4socket, ctx->ipv6socket, ctx->id, nullptr);
}

int plum_vex_uninit(void)
{
    free_ratings();
    for (struct list_entry *e = announcetable; e; e = e->next)
        e->active = 0;
    cleanUpList(&announcetable, -1);
    cleanUpList(&lookuptable, -1);
    forget_all_pinged();
    blacklist_free();
    return dht_uninit();
}

int plum_vex_close_sockets(struct plum_vex_context *ctx)
{
    if (ctx->ipv4socket >= 0) close(ctx->ipv4socket);
    if (ctx->ipv6socket >= 0) close(ctx->ipv6socket);
    return 0;
}

int plum_vex_periodic(struct plum_vex_context *ctx, const void *buf, size_t buflen,
                      const struct sockaddr *from, int fromlen, time_t *tosleep)
{
    minimum_rating = ctx->minimum_rating;
    if (plum_vex_ready_for_work(ctx) > 1) {
        reannounceList(ctx, &announcetable, reannounce_age);
        relookupList(ctx, &lookuptable);
    }
    cleanUpList(&lookuptable, cleanup_age);
    forget_pinged(nullptr);
    clean_up_announcements();
    return dht_periodic(buf, buflen, from, fromlen, tosleep, callback, nullptr, ctx);
}

int plum_vex_search(struct plum_vex_context *ctx, const unsigned char *key, int port)
{
    // A new search: the nodes it finds are pinged afresh.
    forget_pinged(key);
    int rc = 0;
    switch (ctx->type) {
    case 1:
        rc = dht_search(key, port, AF_INET, callback, nullptr);
        break;
    case 2:
        rc = dht_search(key, port, AF_INET6, callback, nullptr);
        break;
    case 3:
        rc = dht_search(key, port, AF_INET, callback, nullptr);
        if (rc >= 0) rc = dht_search(key, port, AF_INET6, callback, nullptr);
        break;
    default:
        return 0;
    }
    // A lookup's search that did not start never reports its end: the entry is ended now, or
    // every later lookup of the EID would answer 1 without searching until the clean-up. This
    // covers the lookup itself and the list unit's search of a lookup asked for again.
    if (rc < 0 && port == 0)
        if (struct list_entry *e = getFromList(key, &lookuptable))
            if (e->status == 0) e->status = 1;
    return rc;
}

int plum_vex_lookup(struct plum_vex_context *ctx, const unsigned char *eid, size_t eidlen)
{
    if (plum_vex_ready_for_work(ctx) == 0) return 0;
    minimum_rating = ctx->minimum_rating;
    unsigned char key[20];
    eid_key(key, eid, eidlen);
    struct list_entry *e = getFromList(key, &lookuptable);
    if (e) {
        if (e->status == 0 || e->status == 2) {
            e->status = 2;
            return 1;
        }
        e->status = 0;
        e->updatetime = time(nullptr);
    } else if (!(e = addToList(&lookuptable, key))) {
        return -1;
    }
    // Served here: no search runs, so the entry is ended at once and the next lookup asks
    // again (the EID may be withdrawn by then).
    struct list_entry *served = getFromList(key, &announcetable);
    if (served && served->active) {
        e->status = 1;
        return 1;
    }
    return plum_vex_search(ctx, key, 0);
}

int plum_vex_announce(struct plum_vex_context *ctx, const unsigned char *eid, size_t eidlen, int kind)
{
    minimum_rating = ctx->minimum_rating;
    dht_add_dtn_eid(eid, eidlen, kind);
    unsigned char key[20];
    eid_key(key, eid, eidlen);
    if (struct list_entry *e = getFromList(key, &announcetable)) {
        e->active = 1;
        return 0;
    }
    struct list_entry *e = addToList(&announcetable, key);
    if (!e) return -1;
    e->active = 1;
    if (plum_vex_ready_for_work(ctx) == 0) {
        e->updatetime = 0;
        return 0;
    }
    return plum_vex_search(ctx, key, ctx->port);
}

int plum_vex_deannounce(const unsigned char *eid, size_t eidlen)
{
    dht_remove_dtn_eid(eid, eidlen);
    unsigned char key[20];
    eid_key(key, eid, eidlen);
    deactivateFromList(key, &announcetable);
    return 0;
}

int plum_vex_blacklist(int on)
{
    return blacklist_enable(on);
}

int plum_vex_blacklisted_nodes(void)
{
    return blacklist_size();
}

int dht_blacklisted(const struct sockaddr *sa, int salen)
{
    return blacklist_blacklisted(sa, salen);
}

int plum_vex_nodes(int af, int *good, int *dubious)
{
    return dht_nodes(af, good, dubious, nullptr, nullptr);
}

int plum_vex_dns_bootstrap(struct plum_vex_context *ctx, const char *name, const char *service)
{
    minimum_rating = ctx->minimum_rating;
    return bootstrapping_dns(ctx, name, service);
}

void plum_vex_start_random_lookup(struct plum_vex_context *ctx)
{
    minimum_rating = ctx->minimum_rating;
    bootstrapping_start_random_lookup(ctx, callback);
}

int plum_vex_save_conf(const char *file)
{
    return bootstrapping_save_conf(file);
}

int plum_vex_load_prev_conf(const char *file)
{
    return bootstrapping_load_conf(file);
}

} // extern "C"
