/* What the DHT layer's main unit calls in the unit `bootstrapping` (not exported: the layer's
 * forwarders are the library's interface). */
#ifndef PLUMVEX_BOOTSTRAPPING_H
#define PLUMVEX_BOOTSTRAPPING_H

#include "dht.h"
#include "plumvex.h"

#ifdef __cplusplus
extern "C" {
#endif

int bootstrapping_dns(struct plum_vex_context *ctx, const char *name, const char *service);
int bootstrapping_load_conf(const char *file);
int bootstrapping_save_conf(const char *file);
void bootstrapping_start_random_lookup(struct plum_vex_context *ctx, dht_callback *callback);

#ifdef __cplusplus
}
#endif

#endif
