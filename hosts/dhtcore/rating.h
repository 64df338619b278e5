/* Rating unit of the DTN DHT layer: how far a value found for a key is corroborated. */
#ifndef DHT_RATING_H
#define DHT_RATING_H

#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHT_RATING_EXPORT __attribute__((visibility("default")))

/* Records that `from` reported `value` for `key` and returns the number of distinct nodes that
 * have reported it so far. */
DHT_RATING_EXPORT int get_rating(const unsigned char *key, const struct sockaddr_storage *value,
                                 const struct sockaddr *from, int fromlen);
DHT_RATING_EXPORT void free_ratings(void);

#ifdef __cplusplus
}
#endif

#endif
