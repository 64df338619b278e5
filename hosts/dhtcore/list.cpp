// List unit: lookup and announcement tables. Re-announcing and re-searching call back into the
// layer's plum_vex_search, which the application's process provides.
#include "list.h"

#include "plumvex.h"

#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

extern "C" {

struct list_entry *getFromList(const unsigned char *key, struct list_entry **table)
{
    for (struct list_entry *e = table ? *table : nullptr; e; e = e->next)
        if (memcmp(e->key, key, 20) == 0) return e;
    return nullptr;
}

struct list_entry *addToList(struct list_entry **table, const unsigned char *key)
{
    auto *e = static_cast<struct list_entry *>(calloc(1, sizeof(struct list_entry)));
    if (!e) return nullptr;
    memcpy(e->key, key, 20);
    e->updatetime = time(nullptr);
    struct list_entry **tail = table;
    while (*tail)
        tail = &(*tail)->next;
    *tail = e;
    return e;
}

void deactivateFromList(const unsigned char *key, struct list_entry **table)
{
    if (struct list_entry *e = getFromList(key, table)) e->active = 0;
}

void cleanUpList(struct list_entry **table, int age)
{
    time_t now = time(nullptr);
    for (struct list_entry **p = table; *p;) {
        struct list_entry *e = *p;
        // By age alone, active or not: keeping what the application still serves is the
        // layer's concern.
        bool drop = age < 0 || now - e->updatetime > age;
        if (drop) {
            *p = e->next;
            free(e);
        } else {
            p = &e->next;
        }
    }
}

void reannounceList(struct plum_vex_context *ctx, struct list_entry **table, int age)
{
    time_t now = time(nullptr);
    for (struct list_entry *e = *table; e; e = e->next) {
        if (!e->active || now - e->updatetime < age) continue;
        e->updatetime = now;
        plum_vex_search(ctx, e->key, ctx->port);
    }
}

void relookupList(struct plum_vex_context *ctx, struct list_entry **table)
{
    time_t now = time(nullptr);
    for (struct list_entry *e = *table; e; e = e->next) {
        // Asked for again while its search ran: search once more now that it has ended.
        if (e->status != 3) continue;
        e->status = 0;
        e->updatetime = now;
        plum_vex_search(ctx, e->key, 0);
    }
}

void cpyvaluetosocketstorage(struct sockaddr_storage *record, const void *value, int family)
{
    const auto *v = static_cast<const unsigned char *>(value);
    memset(record, 0, sizeof *record);
    if (family == AF_INET) {
        auto *s4 = reinterpret_cast<struct sockaddr_in *>(record);
        s4->sin_family = AF_INET;
        memcpy(&s4->sin_addr, v, 4);
        memcpy(&s4->sin_port, v + 4, 2);
    } else if (family == AF_INET6) {
        auto *s6 = reinterpret_cast<struct sockaddr_in6 *>(record);
        s6->sin6_family = AF_INET6;
        memcpy(&s6->sin6_addr, v, 16);
        memcpy(&s6->sin6_port, v + 16, 2);
    }
}

} // extern "C"
