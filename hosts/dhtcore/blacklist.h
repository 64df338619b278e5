/* Blacklist unit of the DTN DHT layer: probe ids that nobody announced, and the nodes caught
 * answering for them with values. */
#ifndef DHT_BLACKLIST_H
#define DHT_BLACKLIST_H

#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHT_BLACKLIST_EXPORT __attribute__((visibility("default")))

DHT_BLACKLIST_EXPORT int blacklist_enable(int on);
DHT_BLACKLIST_EXPORT int blacklist_is_enabled(void);
DHT_BLACKLIST_EXPORT int blacklist_id_blacklisted(const unsigned char *key);
DHT_BLACKLIST_EXPORT void blacklist_blacklist_id(const unsigned char *key);
DHT_BLACKLIST_EXPORT void blacklist_blacklist_node(const struct sockaddr *from, const unsigned char *key);
DHT_BLACKLIST_EXPORT int blacklist_blacklisted(const struct sockaddr *sa, int salen);
DHT_BLACKLIST_EXPORT int blacklist_size(void);
DHT_BLACKLIST_EXPORT void blacklist_free(void);

#ifdef __cplusplus
}
#endif

#endif
