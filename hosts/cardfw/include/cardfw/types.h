/* Records of the card framework that card modules read and fill: context, reader, card,
 * APDU, path and file. Field order is part of the contract with the modules. */
#ifndef CARDFW_TYPES_H
#define CARDFW_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CARDFW_BUILD)
#define CARDFW_API __attribute__((visibility("default")))
#else
#define CARDFW_API
#endif

typedef unsigned char u8;

typedef struct sc_context sc_context_t;
typedef struct sc_reader sc_reader_t;
typedef struct sc_card sc_card_t;

/* APDU cases; the extended flag is or-ed onto a case (0x14: case 4 extended). */
#define SC_APDU_CASE_1 0x01
#define SC_APDU_CASE_2 0x02
#define SC_APDU_CASE_3 0x03
#define SC_APDU_CASE_4 0x04
#define SC_APDU_EXT 0x10

#define SC_MAX_APDU_BUFFER_SIZE 261
#define SC_MAX_EXT_APDU_BUFFER_SIZE 65538
#define SC_MAX_SERIALNR 32
#define SC_MAX_PATH_SIZE 16

typedef struct sc_serial_number {
    u8 value[SC_MAX_SERIALNR];
    size_t len;
} sc_serial_number_t;

typedef struct sc_apdu {
    int cse;
    u8 cla, ins, p1, p2;
    size_t lc;
    size_t le;
    /* Writable: secure-messaging modules rewrite the command data in place. */
    u8 *data;
    size_t datalen;
    u8 *resp;
    size_t resplen; /* room in, bytes received out */
    unsigned int sw1, sw2;
    unsigned long flags;
    /* Bytes that data may hold; nothing is ever written beyond it. */
    size_t data_room;
} sc_apdu_t;

#define SC_PATH_TYPE_FILE_ID 0
#define SC_PATH_TYPE_DF_NAME 1
#define SC_PATH_TYPE_PATH 2

typedef struct sc_path {
    u8 value[SC_MAX_PATH_SIZE];
    size_t len;
    int index;
    int count; /* -1: the whole file */
    int type;
} sc_path_t;

#define SC_FILE_TYPE_WORKING_EF 1
#define SC_FILE_TYPE_DF 4

typedef struct sc_file {
    sc_path_t path;
    int type;
    size_t size;
    int id;
} sc_file_t;

struct sc_reader_operations {
    /* Sends one encoded command APDU; fills the response bytes (data then SW1 SW2). */
    int (*transmit)(sc_reader_t *reader, const u8 *capdu, size_t capdu_len, u8 *rapdu, size_t *rapdu_len);
};

struct sc_reader {
    sc_context_t *ctx;
    const char *name;
    const struct sc_reader_operations *ops;
    void *drv_data;
};

/* Card drivers fill this table; its slots join as drivers need them. */
struct sc_card_operations;

#define SC_CARD_CAP_APDU_EXT 0x00000001

struct sc_card {
    sc_context_t *ctx;
    int type;
    unsigned long caps;
    u8 cla;
    size_t max_send_size;
    size_t max_recv_size;
    const struct sc_card_operations *ops;
    void *drv_data;
    sc_serial_number_t serialnr;
    sc_reader_t *reader;
};

#ifdef __cplusplus
}
#endif

#endif
