/* The node record of the CANopen stack: every service of the stack keeps its state here, and the
 * application owns one record per node. */
#ifndef CANNODE_DATA_H
#define CANNODE_DATA_H

#include "states.h"

#include <canopen/can.h>
#include <canopen/objdictdef.h>
#include <canopen/records.h>

/* Keeps one node's dictionary pointers, callbacks, timers and live state together, so that the
   functions taking a CO_Data share no other context. setState writes nodeState,
   switchCommunicationState then updates CurrentCommunicationState, and canDispatch reads those
   flags to route or drop a frame. setNodeId works through the pointers to the node id, the
   dictionary, its index ranges and the emergency COB-ID, so these must be set before it is called. */
struct struct_CO_Data {
    /* The value 0xFF marks an unconfigured node, whose COB-IDs setNodeId overwrites whatever they
       hold. */
    u_int8_t *bDeviceNodeId;
    const indextable *objdict;
    s_PDO_status *PDO_status;
    TIMER_HANDLE *RxPDO_EventTimers;
    void (*RxPDO_EventTimers_Handler)(CO_Data *d, u_int32_t n);
    /* A first index of 0 for the SDO server or a PDO range means that the dictionary lacks it. */
    const quick_index *firstIndex;
    const quick_index *lastIndex;
    const u_int16_t *ObjdictSize;
    const u_int8_t *iam_a_slave;
    valueRangeTest_t valueRangeTest;
    s_transfer transfers[SDO_MAX_SIMULTANEOUS_TRANSFERS];
    e_nodeState nodeState;
    s_state_communication CurrentCommunicationState;
    initialisation_t initialisation;
    preOperational_t preOperational;
    operational_t operational;
    stopped_t stopped;
    NMT_Slave_Reset_Callback_t NMT_Slave_Node_Reset_Callback;
    NMT_Slave_Reset_Callback_t NMT_Slave_Communications_Reset_Callback;
    u_int8_t *ConsumerHeartbeatCount;
    u_int32_t *ConsumerHeartbeatEntries;
    TIMER_HANDLE *ConsumerHeartBeatTimers;
    u_int16_t *ProducerHeartBeatTime;
    TIMER_HANDLE ProducerHeartBeatTimer;
    heartbeatError_t heartbeatError;
    e_nodeState NMTable[NMT_MAX_NODE_ID];
    TIMER_HANDLE GuardTimeTimer;
    TIMER_HANDLE LifeTimeTimer;
    nodeguardError_t nodeguardError;
    u_int16_t *GuardTime;
    u_int8_t *LifeTimeFactor;
    u_int8_t nodeGuardStatus[NMT_MAX_NODE_ID];
    TIMER_HANDLE syncTimer;
    u_int32_t *COB_ID_Sync;
    u_int32_t *Sync_Cycle_Period;
    post_sync_t post_sync;
    post_TPDO_t post_TPDO;
    post_SlaveBootup_t post_SlaveBootup;
    post_SlaveStateChange_t post_SlaveStateChange;
    u_int8_t toggle;
    CAN_PORT canHandle;
    scanIndexOD_t scanIndexOD;
    storeODSubIndex_t storeODSubIndex;
    const indextable *dcf_odentry;
    u_int8_t *dcf_cursor;
    u_int32_t dcf_entries_count;
    u_int8_t dcf_status;
    u_int32_t dcf_size;
    u_int8_t *dcf_data;
    u_int8_t error_state;
    u_int8_t error_history_size;
    u_int8_t *error_number;
    u_int32_t *error_first_element;
    u_int8_t *error_register;
    /* Follows the node id while it holds the default: 0x83 on node 3 becomes 0x85 on node 5. */
    u_int32_t *error_cobid;
    s_errors error_data[EMCY_MAX_ERRORS];
    post_emcy_t post_emcy;
};

#endif
