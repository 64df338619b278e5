/* Object dictionary records: the application's constant table of indexes, each with its array of
 * sub-indexes, and the positions of the communication-parameter ranges within the table. */
#ifndef CANOPEN_OBJDICTDEF_H
#define CANOPEN_OBJDICTDEF_H

#include <sys/types.h>

typedef struct {
    u_int8_t bAccessType;
    u_int8_t bDataType;
    u_int32_t size;
    void *pObject; /* the value */
} subindex;

typedef struct {
    subindex *pSubindex;
    u_int8_t bSubCount;
    u_int16_t index;
} indextable;

/* Positions into the table, 0 for a range that is not there. */
typedef struct {
    u_int16_t SDO_SVR;
    u_int16_t SDO_CLT;
    u_int16_t PDO_RCV;
    u_int16_t PDO_RCV_MAP;
    u_int16_t PDO_TRS;
    u_int16_t PDO_TRS_MAP;
} quick_index;

/* Access types and data types as the dictionary records them. */
#define RW 0x00
#define RO 0x02
#define uint8 0x05
#define uint32 0x07

#endif
