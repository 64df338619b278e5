/* The stack's services around the node state machine: frame handlers, service start and stop,
 * the NMT messages a node sends, and the driver's send call. */
#ifndef CANOPEN_SERVICES_H
#define CANOPEN_SERVICES_H

#include <canopen/can.h>
#include <canopen/records.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CANOPEN_BUILDING)
#define CANOPEN_API __attribute__((visibility("default")))
#else
#define CANOPEN_API
#endif

CANOPEN_API u_int8_t proceedNMTstateChange(CO_Data *d, Message *m);
CANOPEN_API u_int8_t proceedSYNC(CO_Data *d);
CANOPEN_API void proceedEMCY(CO_Data *d, Message *m);
CANOPEN_API u_int8_t proceedPDO(CO_Data *d, Message *m);
CANOPEN_API u_int8_t proceedSDO(CO_Data *d, Message *m);
CANOPEN_API void proceedNODE_GUARD(CO_Data *d, Message *m);

CANOPEN_API void resetSDO(CO_Data *d);
CANOPEN_API void startSYNC(CO_Data *d);
CANOPEN_API void stopSYNC(CO_Data *d);
CANOPEN_API void lifeGuardInit(CO_Data *d);
CANOPEN_API void lifeGuardStop(CO_Data *d);
CANOPEN_API void emergencyInit(CO_Data *d);
CANOPEN_API void emergencyStop(CO_Data *d);
CANOPEN_API u_int8_t PDOInit(CO_Data *d);
CANOPEN_API void PDOStop(CO_Data *d);

CANOPEN_API u_int8_t slaveSendBootUp(CO_Data *d);
CANOPEN_API u_int8_t masterSendNMTstateChange(CO_Data *d, u_int8_t nodeId, u_int8_t cs);

/* The CAN driver: queues one frame on the interface of port. 0 on success. */
CANOPEN_API u_int8_t canSend(CAN_PORT port, const Message *m);

/* Every service call and every frame handled is reported here, for diagnostics. */
typedef void (*canopen_trace_fn)(CO_Data *d, const char *service, void *arg);
CANOPEN_API void canopen_set_trace(canopen_trace_fn trace, void *arg);

#ifdef __cplusplus
}
#endif

#endif
