/* Network-management states of a CANopen node, the communication services that run in each, and
 * the entry points of the state machine: state changes, frame dispatch and node-id changes. */
#ifndef CANNODE_STATES_H
#define CANNODE_STATES_H

#include <canopen/can.h>
#include <canopen/records.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CANNODE_BUILDING)
#define CANNODE_API __attribute__((visibility("default")))
#else
#define CANNODE_API
#endif

typedef enum enum_nodeState {
    Initialisation = 0x00,
    Disconnected = 0x01,
    Connecting = 0x02,
    Preparing = 0x02,
    Stopped = 0x04,
    Operational = 0x05,
    Pre_operational = 0x7F,
    Unknown_state = 0x0F
} e_nodeState;

/* 1: the service runs; 0: it is off. */
typedef struct {
    int8_t csBoot_Up;
    int8_t csSDO;
    int8_t csEmergency;
    int8_t csSYNC;
    int8_t csLifeGuard;
    int8_t csPDO;
    int8_t csLSS;
} s_state_communication;

typedef void (*initialisation_t)(CO_Data *d);
typedef void (*preOperational_t)(CO_Data *d);
typedef void (*operational_t)(CO_Data *d);
typedef void (*stopped_t)(CO_Data *d);

CANNODE_API e_nodeState getState(CO_Data *d);
/* Returns the state in force afterwards, or 0xFF when the change is refused. The four state
 * callbacks of the record must be set (the defaults below will do). */
CANNODE_API u_int8_t setState(CO_Data *d, e_nodeState newState);
CANNODE_API void switchCommunicationState(CO_Data *d, s_state_communication *newCommunicationState);
CANNODE_API void canDispatch(CO_Data *d, Message *m);
CANNODE_API u_int8_t getNodeId(CO_Data *d);
/* Ids 1 to 127 only; the record's dictionary must hold sub-indexes 1 and 2 of the SDO server
 * and sub-index 1 of each PDO communication entry, and error_cobid must be set. */
CANNODE_API void setNodeId(CO_Data *d, u_int8_t nodeId);

CANNODE_API void _initialisation(CO_Data *d);
CANNODE_API void _preOperational(CO_Data *d);
CANNODE_API void _operational(CO_Data *d);
CANNODE_API void _stopped(CO_Data *d);

#ifdef __cplusplus
}
#endif

#endif
