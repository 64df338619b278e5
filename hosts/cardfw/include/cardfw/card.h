/* Card drivers: the operations table a driver fills, its ATR table, the records of the
 * security environment and of PIN commands, the card services that dispatch through the
 * driver, and the ISO 7816 base driver that card drivers build on. */
#ifndef CARDFW_CARD_H
#define CARDFW_CARD_H

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SC_SEC_ENV_ALG_PRESENT 0x0001
#define SC_SEC_ENV_FILE_REF_PRESENT 0x0002
#define SC_SEC_ENV_KEY_REF_PRESENT 0x0004

#define SC_SEC_OPERATION_DECIPHER 1
#define SC_SEC_OPERATION_SIGN 2

#define SC_ALGORITHM_RSA_PAD_PKCS1 0x00000002
#define SC_ALGORITHM_RSA_HASH_NONE 0x00000010

typedef struct sc_security_env {
    unsigned long flags;
    int operation;
    unsigned int algorithm;
    unsigned int algorithm_flags;
    u8 key_ref[8];
    size_t key_ref_len;
} sc_security_env_t;

#define SC_PIN_CMD_VERIFY 0
#define SC_PIN_CMD_CHANGE 1
#define SC_PIN_CMD_UNBLOCK 2

#define SC_AC_CHV_PIN 1                   /* PIN type of a card-holder PIN */
#define SC_PIN_CMD_IMPLICIT_CHANGE 0x0004 /* the command carries only the new value */

#define SC_PIN_ENCODING_ASCII 0
#define SC_PIN_ENCODING_BCD 1
#define SC_PIN_ENCODING_GLP 2 /* ISO 9564 format-2 PIN block */

struct sc_pin_cmd_pin {
    const u8 *data;
    size_t len;
    size_t min_length;
    size_t max_length;
    unsigned int encoding;
    size_t pad_length;
    u8 pad_char;
};

struct sc_pin_cmd_data {
    unsigned int cmd;
    unsigned int flags;
    unsigned int pin_type;
    int pin_reference;
    struct sc_pin_cmd_pin pin1, pin2;
};

/* The 34 operations of a card driver, at fixed positions; a driver copies the base
 * driver's table and replaces the slots it handles itself. An empty slot is an operation
 * the card does not have. */
struct sc_card_operations {
    int (*match_card)(sc_card_t *card);                                                                /* 0 */
    int (*init)(sc_card_t *card);                                                                      /* 1 */
    int (*finish)(sc_card_t *card);                                                                    /* 2 */
    int (*read_binary)(sc_card_t *card, unsigned int idx, u8 *buf, size_t count, unsigned long flags); /* 3 */
    int (*write_binary)(sc_card_t *card, unsigned int idx, const u8 *buf, size_t count, unsigned long flags);
    int (*update_binary)(sc_card_t *card, unsigned int idx, const u8 *buf, size_t count, unsigned long flags);
    int (*erase_binary)(sc_card_t *card, unsigned int idx, size_t count, unsigned long flags); /* 6 */
    int (*read_record)(sc_card_t *card, unsigned int rec, u8 *buf, size_t count, unsigned long flags);
    int (*write_record)(sc_card_t *card, unsigned int rec, const u8 *buf, size_t count, unsigned long flags);
    int (*append_record)(sc_card_t *card, const u8 *buf, size_t count, unsigned long flags); /* 9 */
    int (*update_record)(sc_card_t *card, unsigned int rec, const u8 *buf, size_t count, unsigned long flags);
    int (*select_file)(sc_card_t *card, const sc_path_t *path, sc_file_t **file); /* 11 */
    int (*get_response)(sc_card_t *card, size_t *count, u8 *buf);                 /* 12 */
    int (*get_challenge)(sc_card_t *card, u8 *buf, size_t count);                 /* 13 */
    int (*verify)(sc_card_t *card, unsigned int type, int ref, const u8 *buf, size_t len, int *tries_left);
    int (*logout)(sc_card_t *card);                                                         /* 15 */
    int (*restore_security_env)(sc_card_t *card, int se_num);                               /* 16 */
    int (*set_security_env)(sc_card_t *card, const sc_security_env_t *env, int se_num);     /* 17 */
    int (*decipher)(sc_card_t *card, const u8 *in, size_t in_len, u8 *out, size_t out_len); /* 18 */
    int (*compute_signature)(sc_card_t *card, const u8 *data, size_t data_len, u8 *out, size_t out_len);
    int (*change_reference_data)(sc_card_t *card, unsigned int type, int ref, const u8 *old, size_t old_len,
                                 const u8 *newref, size_t new_len, int *tries_left); /* 20 */
    int (*reset_retry_counter)(sc_card_t *card, unsigned int type, int ref, const u8 *puk, size_t puk_len,
                               const u8 *newref, size_t new_len);                          /* 21 */
    int (*create_file)(sc_card_t *card, sc_file_t *file);                                  /* 22 */
    int (*delete_file)(sc_card_t *card, const sc_path_t *path);                            /* 23 */
    int (*list_files)(sc_card_t *card, u8 *buf, size_t buflen);                            /* 24 */
    int (*check_sw)(sc_card_t *card, unsigned int sw1, unsigned int sw2);                  /* 25 */
    int (*card_ctl)(sc_card_t *card, unsigned long request, void *data);                   /* 26 */
    int (*process_fci)(sc_card_t *card, sc_file_t *file, const u8 *buf, size_t buflen);    /* 27 */
    int (*construct_fci)(sc_card_t *card, const sc_file_t *file, u8 *out, size_t *outlen); /* 28 */
    int (*pin_cmd)(sc_card_t *card, struct sc_pin_cmd_data *data, int *tries_left);        /* 29 */
    int (*get_data)(sc_card_t *card, unsigned int tag, u8 *buf, size_t len);               /* 30 */
    int (*put_data)(sc_card_t *card, unsigned int tag, const u8 *buf, size_t len);         /* 31 */
    int (*delete_record)(sc_card_t *card, unsigned int rec);                               /* 32 */
    int (*read_public_key)(sc_card_t *card, unsigned int algorithm, const sc_path_t *path,
                           unsigned int key_ref, unsigned int modulus_length, u8 **out,
                           size_t *out_len); /* 33 */
};

typedef struct sc_atr_table {
    const char *atr; /* hex text with colons */
    const char *atrmask;
    const char *name;
    int type;
    unsigned long flags;
    void *card_atr;
} sc_atr_table_t;

struct sc_card_driver {
    const char *name;
    const char *short_name;
    struct sc_card_operations *ops;
    sc_atr_table_t *atr_map;
    unsigned int natrs;
    void *dll;
};

/* Card controls: the serial number (argument: an sc_serial_number_t to fill). */
#define SC_CARDCTL_GET_SERIALNR 5

/* Card services: each goes through the card's driver; an empty slot gives
 * SC_ERR_NOT_SUPPORTED. */
CARDFW_API int sc_select_file(sc_card_t *card, const sc_path_t *path, sc_file_t **file);
/* Reads in pieces of the card's maximum answer size: the bytes read, fewer at the file's end. */
CARDFW_API int sc_read_binary(sc_card_t *card, unsigned int idx, u8 *buf, size_t count, unsigned long flags);
CARDFW_API int sc_update_binary(sc_card_t *card, unsigned int idx, const u8 *buf, size_t count,
                                unsigned long flags);
CARDFW_API int sc_create_file(sc_card_t *card, sc_file_t *file);
CARDFW_API int sc_delete_file(sc_card_t *card, const sc_path_t *path);
/* Two bytes per file identifier of the current directory: the byte count. */
CARDFW_API int sc_list_files(sc_card_t *card, u8 *buf, size_t buflen);
CARDFW_API int sc_put_data(sc_card_t *card, unsigned int tag, const u8 *buf, size_t len);
CARDFW_API int sc_card_ctl(sc_card_t *card, unsigned long request, void *data);
CARDFW_API int sc_pin_cmd(sc_card_t *card, struct sc_pin_cmd_data *data, int *tries_left);

/* Binds a card to a driver: match, then init. 0, or SC_ERR_WRONG_CARD when it does not match. */
CARDFW_API int sc_card_bind_driver(sc_card_t *card, const struct sc_card_driver *driver);
CARDFW_API void sc_card_unbind(sc_card_t *card);

CARDFW_API struct sc_card_driver *sc_get_iso7816_driver(void);
/* Index of the row whose ATR equals the card's (and sets the card type from it), or -1. */
CARDFW_API int _sc_match_atr(sc_card_t *card, const sc_atr_table_t *table, int *type_out);
CARDFW_API int _sc_card_add_rsa_alg(sc_card_t *card, unsigned int key_length, unsigned long flags,
                                    unsigned long exponent);

/* The ISO 7816 check of SW1 SW2, which drivers fall back to. */
CARDFW_API int iso7816_check_sw(sc_card_t *card, unsigned int sw1, unsigned int sw2);

#ifdef __cplusplus
}
#endif

#endif
