/* An in-memory CAN bus: nodes attached to it send through canSend, and each frame sent reaches
 * every other node's canDispatch when the bus runs, in the order the frames were sent. */
#ifndef CANOPEN_BUS_H
#define CANOPEN_BUS_H

#include <canopen/services.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct can_bus;

CANOPEN_API struct can_bus *can_bus_new(void);
CANOPEN_API void can_bus_free(struct can_bus *bus);
/* Gives the node a port on the bus in its canHandle. */
CANOPEN_API void can_bus_attach(struct can_bus *bus, CO_Data *d);
/* A frame from a device that is not one of the attached nodes: every node receives it. */
CANOPEN_API void can_bus_inject(struct can_bus *bus, const Message *m);
/* Delivers queued frames, including those sent while delivering, until none is left; returns how
 * many frames were delivered. */
CANOPEN_API size_t can_bus_run(struct can_bus *bus);
/* Copies up to max of the frames put on the bus so far, oldest first; returns their total. */
CANOPEN_API size_t can_bus_frames(const struct can_bus *bus, Message *out, size_t max);

#ifdef __cplusplus
}
#endif

#endif
