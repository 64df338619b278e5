/* plumvex: DHT layer for delay-tolerant networking. The application owns the context record,
 * drives the layer from one thread and supplies plum_vex_operation_done. */
#ifndef PLUMVEX_H
#define PLUMVEX_H

#include <stddef.h>
#include <sys/socket.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLUMVEX_EXPORT __attribute__((visibility("default")))

struct plum_vex_context {
    int ipv4socket;
    int ipv6socket;
    unsigned char id[20];
    int port;
    int type; /* 0 none, 1 IPv4, 2 IPv6, 3 both */
    const char *bind4;
    const char *bind6;
    unsigned int minimum_rating;
    int spare;
};

PLUMVEX_EXPORT int plum_vex_initstruct(struct plum_vex_context *ctx);
PLUMVEX_EXPORT int plum_vex_init_sockets(struct plum_vex_context *ctx);
PLUMVEX_EXPORT int plum_vex_init(struct plum_vex_context *ctx);
PLUMVEX_EXPORT int plum_vex_uninit(void);
PLUMVEX_EXPORT int plum_vex_close_sockets(struct plum_vex_context *ctx);
PLUMVEX_EXPORT int plum_vex_periodic(struct plum_vex_context *ctx, const void *buf, size_t buflen,
                                     const struct sockaddr *from, int fromlen, time_t *tosleep);
PLUMVEX_EXPORT int plum_vex_search(struct plum_vex_context *ctx, const unsigned char *key, int port);
PLUMVEX_EXPORT int plum_vex_lookup(struct plum_vex_context *ctx, const unsigned char *eid, size_t eidlen);
PLUMVEX_EXPORT int plum_vex_announce(struct plum_vex_context *ctx, const unsigned char *eid, size_t eidlen,
                                     int kind);
PLUMVEX_EXPORT int plum_vex_deannounce(const unsigned char *eid, size_t eidlen);
PLUMVEX_EXPORT int plum_vex_blacklist(int on);
PLUMVEX_EXPORT int plum_vex_blacklisted_nodes(void);
PLUMVEX_EXPORT int plum_vex_nodes(int af, int *good, int *dubious);

PLUMVEX_EXPORT int plum_vex_dns_bootstrap(struct plum_vex_context *ctx, const char *name,
                                          const char *service);
PLUMVEX_EXPORT void plum_vex_start_random_lookup(struct plum_vex_context *ctx);
PLUMVEX_EXPORT int plum_vex_save_conf(const char *file);
PLUMVEX_EXPORT int plum_vex_load_prev_conf(const char *file);
PLUMVEX_EXPORT int plum_vex_ready_for_work(struct plum_vex_context *ctx);
PLUMVEX_EXPORT int plum_vex_insert_node(const unsigned char *id, struct sockaddr *sa, int salen);
PLUMVEX_EXPORT int plum_vex_ping_node(const struct sockaddr *sa, int salen);

/* The DHT core's hook: nonzero when the address is blacklisted. */
PLUMVEX_EXPORT int dht_blacklisted(const struct sockaddr *sa, int salen);

/* Supplied by the application: called with the 20-byte key each time a search ends. */
PLUMVEX_EXPORT void plum_vex_operation_done(const unsigned char *key);

#ifdef __cplusplus
}
#endif

#endif
