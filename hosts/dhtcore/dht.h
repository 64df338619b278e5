/* C interface of the DHT core: one node per process behind dht_*, speaking the mainline
 * KRPC protocol over the sockets it is handed, plus the DTN additions (served EIDs and the
 * DTN ping). */
#ifndef DHT_H
#define DHT_H

#include <stddef.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHT_EXPORT __attribute__((visibility("default")))

/* Events given to a search's callback. */
#define DHT_EVENT_NONE 0
#define DHT_EVENT_VALUES 1
#define DHT_EVENT_VALUES6 2
#define DHT_EVENT_SEARCH_DONE 3
#define DHT_EVENT_SEARCH_DONE6 4

struct plum_vex_context;

typedef void dht_callback(void *closure, int event, const unsigned char *info_hash, const void *data,
                          size_t data_len, const struct sockaddr *from, int fromlen);

DHT_EXPORT int dht_init(int s, int s6, const unsigned char *id, const unsigned char *v);
DHT_EXPORT int dht_uninit(void);
DHT_EXPORT int dht_periodic(const void *buf, size_t buflen, const struct sockaddr *from, int fromlen,
                            time_t *tosleep, dht_callback *callback, void *closure,
                            struct plum_vex_context *ctx);
DHT_EXPORT int dht_search(const unsigned char *id, int port, int af, dht_callback *callback, void *closure);
DHT_EXPORT int dht_nodes(int af, int *good_return, int *dubious_return, int *cached_return,
                         int *incoming_return);
DHT_EXPORT void dht_hash(void *hash_return, int hash_size, const void *v1, int len1, const void *v2, int len2,
                         const void *v3, int len3);
DHT_EXPORT int dht_random_bytes(void *buf, size_t size);
DHT_EXPORT int dht_ping_node(const struct sockaddr *sa, int salen);
DHT_EXPORT int dht_insert_node(const unsigned char *id, struct sockaddr *sa, int salen);
DHT_EXPORT int dht_get_nodes(struct sockaddr_in *sin, int *num, struct sockaddr_in6 *sin6, int *num6);

/* DTN additions. */
DHT_EXPORT int dht_add_dtn_eid(const unsigned char *eid, size_t eidlen, int kind);
DHT_EXPORT int dht_remove_dtn_eid(const unsigned char *eid, size_t eidlen);
DHT_EXPORT int dht_ping_dtn_node(const struct sockaddr *sa, int salen);

/* Supplied by the application (weak here: a process that runs only the core needs none). */
int dht_blacklisted(const struct sockaddr *sa, int salen);

/* Counters of the process's node, for diagnostics. */
struct dht_stats {
    unsigned long sent;
    unsigned long received;
    unsigned long dropped_blacklisted;
    unsigned long dtn_pings_received;
    unsigned long dtn_pongs_received;
    unsigned long dtn_pings_sent;
};
DHT_EXPORT int dht_get_stats(struct dht_stats *out);

#ifdef __cplusplus
}
#endif

#endif
