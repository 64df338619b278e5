/* CAN frames as the CANopen stack passes them between its services and the CAN driver. */
#ifndef CANOPEN_CAN_H
#define CANOPEN_CAN_H

#include <sys/types.h>

typedef struct {
    u_int16_t cob_id; /* 11-bit identifier: function code in bits 7-10, node id in bits 0-6 */
    u_int8_t rtr;     /* remote transmission request */
    u_int8_t len;     /* data bytes in use, 0 to 8 */
    u_int8_t data[8];
} Message;

/* The driver's handle of the CAN interface a node sends on. */
typedef void *CAN_PORT;

#endif
