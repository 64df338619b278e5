/* List unit of the DTN DHT layer: the singly linked tables of lookups and announcements, and
 * their periodic re-announce, re-lookup and clean-up passes. A table is passed as the address
 * of its head, so that the unit can change the head. */
#ifndef DHT_LIST_H
#define DHT_LIST_H

#include <sys/socket.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHT_LIST_EXPORT __attribute__((visibility("default")))

struct plum_vex_context;

struct list_entry {
    unsigned char key[20];
    int active;
    int status;
    time_t updatetime;
    struct list_entry *next;
};

DHT_LIST_EXPORT struct list_entry *getFromList(const unsigned char *key, struct list_entry **table);
DHT_LIST_EXPORT struct list_entry *addToList(struct list_entry **table, const unsigned char *key);
DHT_LIST_EXPORT void deactivateFromList(const unsigned char *key, struct list_entry **table);
DHT_LIST_EXPORT void cleanUpList(struct list_entry **table, int age);
DHT_LIST_EXPORT void reannounceList(struct plum_vex_context *ctx, struct list_entry **table, int age);
DHT_LIST_EXPORT void relookupList(struct plum_vex_context *ctx, struct list_entry **table);
DHT_LIST_EXPORT void cpyvaluetosocketstorage(struct sockaddr_storage *record, const void *value, int family);

#ifdef __cplusplus
}
#endif

#endif
