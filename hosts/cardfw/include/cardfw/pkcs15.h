/* The framework's PKCS #15 card view: the card record with its application file, directory
 * files, objects and token information; the key, certificate and data-object records; and
 * the parsers and list operations that emulators and personalisation tables use. */
#ifndef CARDFW_PKCS15_H
#define CARDFW_PKCS15_H

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Directory-file types, in the ODF's choice order. */
#define SC_PKCS15_PRKDF 0
#define SC_PKCS15_PUKDF 1
#define SC_PKCS15_PUKDF_TRUSTED 2
#define SC_PKCS15_SKDF 3
#define SC_PKCS15_CDF 4
#define SC_PKCS15_CDF_TRUSTED 5
#define SC_PKCS15_CDF_USEFUL 6
#define SC_PKCS15_DODF 7
#define SC_PKCS15_AODF 8

/* Object types; the class is the type masked with SC_PKCS15_TYPE_CLASS_MASK. */
#define SC_PKCS15_TYPE_CLASS_MASK 0xF00
#define SC_PKCS15_TYPE_PRKEY 0x100
#define SC_PKCS15_TYPE_PRKEY_RSA 0x101
#define SC_PKCS15_TYPE_PRKEY_EC 0x104
#define SC_PKCS15_TYPE_PUBKEY 0x200
#define SC_PKCS15_TYPE_PUBKEY_RSA 0x201
#define SC_PKCS15_TYPE_CERT 0x400
#define SC_PKCS15_TYPE_CERT_X509 0x401
#define SC_PKCS15_TYPE_DATA_OBJECT 0x500
#define SC_PKCS15_TYPE_AUTH 0x600
#define SC_PKCS15_TYPE_AUTH_PIN 0x601

#define SC_PKCS15_CO_FLAG_PRIVATE 0x00000001

#define SC_PKCS15_MAX_ID_SIZE 255
#define SC_PKCS15_MAX_LABEL_SIZE 255

struct sc_pkcs15_id {
    u8 value[SC_PKCS15_MAX_ID_SIZE];
    size_t len;
};

struct sc_pkcs15_df {
    sc_path_t path;
    int type;
    int enumerated;
    struct sc_pkcs15_df *next;
};

struct sc_pkcs15_object {
    unsigned int type;
    char label[SC_PKCS15_MAX_LABEL_SIZE];
    unsigned int flags;
    struct sc_pkcs15_id auth_id;
    void *data; /* the type's information record, owned by the object */
    struct sc_pkcs15_df *df;
    struct sc_pkcs15_object *next, *prev;
};

struct sc_pkcs15_der {
    u8 *value;
    size_t len;
};

struct sc_pkcs15_prkey_info {
    struct sc_pkcs15_id id;
    unsigned int usage;
    int key_reference;
    size_t modulus_length; /* bits */
    sc_path_t path;
    struct sc_pkcs15_der params; /* EC: the curve's DER encoding */
};

struct sc_pkcs15_pubkey_info {
    struct sc_pkcs15_id id;
    size_t modulus_length;
    sc_path_t path;
};

struct sc_pkcs15_cert_info {
    struct sc_pkcs15_id id;
    int authority;
    sc_path_t path;
};

struct sc_pkcs15_data_info {
    struct sc_pkcs15_id id;
    char app_label[SC_PKCS15_MAX_LABEL_SIZE];
    sc_path_t path;
};

#define SC_PKCS15_PIN_FLAG_SO_PIN 0x0080

struct sc_pkcs15_auth_info {
    struct sc_pkcs15_id auth_id;
    unsigned int auth_type; /* 0: a PIN */
    struct {
        unsigned int flags;
        int reference;
    } pin;
};
#define SC_PKCS15_PIN_AUTH_TYPE_PIN 0

struct sc_pkcs15_bignum {
    u8 *data;
    size_t len;
};

struct sc_pkcs15_prkey_rsa {
    struct sc_pkcs15_bignum modulus, exponent, d, p, q, iqmp, dmp1, dmq1;
};

struct sc_pkcs15_prkey {
    unsigned int algorithm;
    union {
        struct sc_pkcs15_prkey_rsa rsa;
    } u;
};

struct sc_pkcs15_pubkey_rsa {
    struct sc_pkcs15_bignum modulus, exponent;
};

struct sc_pkcs15_pubkey {
    unsigned int algorithm; /* SC_ALGORITHM_RSA */
    union {
        struct sc_pkcs15_pubkey_rsa rsa;
    } u;
};

struct sc_pkcs15_tokeninfo {
    int version;
    char *serial_number;
    char *manufacturer_id;
    char *label;
    unsigned int flags;
};

struct sc_pkcs15_card {
    sc_card_t *card;
    sc_file_t *file_app;
    struct sc_pkcs15_df *df_list;
    struct sc_pkcs15_object *obj_list;
    struct sc_pkcs15_tokeninfo *tokeninfo;
};

#define SC_PKCS15EMU_FLAGS_NO_CHECK 0x00000001

struct sc_pkcs15emu_opt {
    unsigned long flags;
};

CARDFW_API struct sc_pkcs15_card *sc_pkcs15_card_new(sc_card_t *card);
CARDFW_API void sc_pkcs15_card_free(struct sc_pkcs15_card *p15card);

/* TokenInfo ::= SEQUENCE { version, serialNumber, manufacturerID UTF8String OPTIONAL,
 * label [0] OPTIONAL, tokenflags BIT STRING, ... }. 0 or SC_ERR_INVALID_DATA. */
CARDFW_API int sc_pkcs15_parse_tokeninfo(sc_context_t *ctx, struct sc_pkcs15_tokeninfo *ti, const u8 *buf,
                                         size_t len);
/* A relative child (a file identifier or a path not from 3F00) goes under the parent. */
CARDFW_API int sc_pkcs15_make_absolute_path(const sc_path_t *parent, sc_path_t *child);
CARDFW_API int sc_pkcs15_add_df(struct sc_pkcs15_card *p15card, unsigned int type, const sc_path_t *path);
/* Reads a PrKDF, PuKDF, CDF or DODF and appends its objects. */
CARDFW_API int sc_pkcs15_parse_df(struct sc_pkcs15_card *p15card, struct sc_pkcs15_df *df);
/* The first object of the type (a class alone matches its whole class) with the identifier:
 * 0, or SC_ERR_OBJECT_NOT_FOUND. */
CARDFW_API int sc_pkcs15_find_object_by_id(struct sc_pkcs15_card *p15card, unsigned int type,
                                           const struct sc_pkcs15_id *id, struct sc_pkcs15_object **out);
/* A directory-file entry for the object, DER in a new buffer (free). */
CARDFW_API int sc_pkcs15_encode_prkdf_entry(sc_context_t *ctx, const struct sc_pkcs15_object *obj, u8 **buf,
                                            size_t *len);
CARDFW_API int sc_pkcs15_encode_cdf_entry(sc_context_t *ctx, const struct sc_pkcs15_object *obj, u8 **buf,
                                          size_t *len);
CARDFW_API int sc_pkcs15_encode_dodf_entry(sc_context_t *ctx, const struct sc_pkcs15_object *obj, u8 **buf,
                                           size_t *len);
CARDFW_API int sc_pkcs15_add_object(struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj);
CARDFW_API void sc_pkcs15_remove_object(struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj);
CARDFW_API void sc_pkcs15_free_object(struct sc_pkcs15_object *obj);

#ifdef __cplusplus
}
#endif

#endif
