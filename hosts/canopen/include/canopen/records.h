/* Records of the stack's services that the node record carries: timers, SDO transfers, the
 * emergency error history and the PDO status, and the callbacks the application may set. */
#ifndef CANOPEN_RECORDS_H
#define CANOPEN_RECORDS_H

#include <sys/types.h>

/* Declares the plain data that the stack's services keep per node, and the signatures of the hooks
   through which they call the application. The node record is only forward-declared, so the hooks
   can take a pointer to it without its layout. */
typedef struct struct_CO_Data CO_Data;

typedef int16_t TIMER_HANDLE;
/* Negative because zeroed memory would read as handle 0; canopen_node_init therefore stores this
   value explicitly. */
#define TIMER_NONE (-1)

#define SDO_MAX_SIMULTANEOUS_TRANSFERS 4
#define EMCY_MAX_ERRORS 8
/* Node ids have 7 bits, 0 to 127, so a table of this size can be indexed by a masked id. */
#define NMT_MAX_NODE_ID 128

typedef struct {
    u_int8_t nodeId;
    u_int8_t whoami;
    u_int8_t state;
    u_int8_t toggle;
    u_int32_t abortCode;
    u_int16_t index;
    u_int8_t subIndex;
    u_int32_t count;
    u_int32_t offset;
    u_int8_t data[32];
    u_int8_t dataType;
    TIMER_HANDLE timer;
    void (*Callback)(CO_Data *d, u_int8_t nodeId);
} s_transfer;

typedef struct {
    u_int16_t errCode;
    u_int8_t errRegMask;
    u_int8_t active;
} s_errors;

typedef struct {
    u_int8_t transmit_type_parameter;
    TIMER_HANDLE event_timer;
    TIMER_HANDLE inhibit_timer;
    u_int8_t last_message[12];
} s_PDO_status;

typedef u_int32_t (*valueRangeTest_t)(u_int8_t typeValue, void *value);
typedef void (*heartbeatError_t)(CO_Data *d, u_int8_t nodeId);
typedef void (*nodeguardError_t)(CO_Data *d, u_int8_t nodeId);
typedef void (*post_sync_t)(CO_Data *d);
typedef void (*post_TPDO_t)(CO_Data *d);
typedef void (*post_SlaveBootup_t)(CO_Data *d, u_int8_t nodeId);
typedef void (*post_SlaveStateChange_t)(CO_Data *d, u_int8_t nodeId, int newNodeState);
/* proceedEMCY passes the low 7 bits of the COB-ID, then the error code with its low byte first,
   then the register byte. */
typedef void (*post_emcy_t)(CO_Data *d, u_int8_t nodeID, u_int16_t errCode, u_int8_t errReg);
typedef u_int32_t (*scanIndexOD_t)(CO_Data *d, u_int16_t wIndex, u_int32_t *errorCode);
typedef u_int32_t (*storeODSubIndex_t)(CO_Data *d, u_int16_t wIndex, u_int8_t bSubindex);
typedef void (*NMT_Slave_Reset_Callback_t)(CO_Data *d);

#endif
