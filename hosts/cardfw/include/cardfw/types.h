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

#define SC_EF_TRANSPARENT 1

/* Access-control operations of a file record. */
#define SC_AC_OP_UPDATE 23
#define SC_MAX_AC_OPS 24
/* Access conditions: free, or a card-holder PIN of the given reference. */
#define SC_AC_NONE 0
#define SC_AC_CHV 1

typedef struct sc_acl_entry {
    unsigned int method;
    unsigned int key_ref;
} sc_acl_entry_t;

typedef struct sc_file {
    sc_path_t path;
    int type;
    int ef_structure;
    int status;
    size_t size;
    int id;
    sc_acl_entry_t acl[SC_MAX_AC_OPS];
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

#define SC_MAX_ATR_SIZE 33
#define SC_MAX_CARD_ALGORITHMS 8

typedef struct sc_atr {
    u8 value[SC_MAX_ATR_SIZE];
    size_t len;
} sc_atr_t;

#define SC_ALGORITHM_RSA 0

/* An algorithm and key size the card offers, as its driver registers them. */
typedef struct sc_algorithm_info {
    unsigned int algorithm;
    unsigned int key_length;
    unsigned int flags;
    unsigned long exponent;
} sc_algorithm_info_t;

struct sc_card_driver;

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
    sc_atr_t atr;
    const struct sc_card_driver *driver;
    sc_algorithm_info_t algorithms[SC_MAX_CARD_ALGORITHMS];
    size_t algorithm_count;
    int lifecycle;
    /* The card module's transmission path for driver commands (secure messaging), or none. */
    int (*sm_transmit)(sc_card_t *card, struct sc_apdu *apdu);
};

#ifdef __cplusplus
}
#endif

#endif
