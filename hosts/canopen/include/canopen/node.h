/* A node's object dictionary as the stack's generator lays it out for a device with an SDO
 * server, up to five receive and five transmit PDOs and an emergency object, kept together with
 * the node record that points into it. */
#ifndef CANOPEN_NODE_H
#define CANOPEN_NODE_H

#include "data.h"

#include <canopen/services.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CANOPEN_NODE_MAX_PDOS 5

struct canopen_node {
    CO_Data d;
    u_int8_t node_id;
    u_int8_t slave;
    u_int32_t device_type;
    u_int8_t sdo_count;
    u_int32_t sdo_cob_id[2]; /* client to server, server to client */
    u_int8_t rpdo_count[CANOPEN_NODE_MAX_PDOS];
    u_int32_t rpdo_cob_id[CANOPEN_NODE_MAX_PDOS];
    u_int8_t tpdo_count[CANOPEN_NODE_MAX_PDOS];
    u_int32_t tpdo_cob_id[CANOPEN_NODE_MAX_PDOS];
    u_int32_t emcy_cob_id;
    u_int16_t objdict_size;
    subindex device_sub[1];
    subindex sdo_sub[3];
    subindex rpdo_sub[CANOPEN_NODE_MAX_PDOS][2];
    subindex tpdo_sub[CANOPEN_NODE_MAX_PDOS][2];
    indextable objdict[2 + 2 * CANOPEN_NODE_MAX_PDOS];
    quick_index first, last;
};

/* Lays out the dictionary (0x1000, 0x1200, 0x1400 on, 0x1800 on) with the default COB-IDs for
 * node_id, fills the record with the default state callbacks, and leaves the node in
 * Unknown_state. The record points into the node: it must not be moved afterwards. */
CANOPEN_API void canopen_node_init(struct canopen_node *node, u_int8_t node_id, int slave, unsigned rpdos,
                                   unsigned tpdos);

#ifdef __cplusplus
}
#endif

#endif
