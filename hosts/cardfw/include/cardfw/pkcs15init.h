/* The personalisation library: the operations table of 20 slots that a card's
 * personalisation module fills (an empty slot is an operation the card does not have), the
 * profile that describes the card's files and PINs, and the services modules call. */
#ifndef CARDFW_PKCS15INIT_H
#define CARDFW_PKCS15INIT_H

#include "cardfw/card.h"
#include "cardfw/pkcs15.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sc_profile sc_profile_t;

/* Operations on directory-file entries (slot 15). */
#define SC_AC_OP_ERASE 2
#define SC_AC_OP_CREATE 3

struct sc_pkcs15init_operations {
    int (*erase_card)(sc_profile_t *profile, struct sc_pkcs15_card *p15card);                /* 0 */
    int (*init_card)(sc_profile_t *profile, struct sc_pkcs15_card *p15card);                 /* 1 */
    int (*create_dir)(sc_profile_t *profile, struct sc_pkcs15_card *p15card, sc_file_t *df); /* 2 */
    int (*create_domain)(sc_profile_t *profile, struct sc_pkcs15_card *p15card, const struct sc_pkcs15_id *id,
                         sc_file_t **out); /* 3 */
    int (*select_pin_reference)(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                                struct sc_pkcs15_auth_info *auth_info); /* 4 */
    int (*create_pin)(sc_profile_t *profile, struct sc_pkcs15_card *p15card, sc_file_t *df,
                      struct sc_pkcs15_object *pin_obj, const u8 *pin, size_t pin_len, const u8 *puk,
                      size_t puk_len); /* 5 */
    int (*select_key_reference)(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                                struct sc_pkcs15_prkey_info *key_info); /* 6 */
    int (*create_key)(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                      struct sc_pkcs15_object *obj); /* 7 */
    int (*store_key)(sc_profile_t *profile, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj,
                     struct sc_pkcs15_prkey *key); /* 8 */
    int (*generate_key)(sc_profile_t *profile, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj,
                        struct sc_pkcs15_pubkey *pubkey); /* 9 */
    int (*encode_private_key)(sc_profile_t *profile, sc_card_t *card, struct sc_pkcs15_prkey_rsa *key,
                              u8 *out, size_t *out_len, int key_ref); /* 10 */
    int (*encode_public_key)(sc_profile_t *profile, sc_card_t *card, struct sc_pkcs15_prkey_rsa *key, u8 *out,
                             size_t *out_len, int key_ref); /* 11 */
    int (*finalize_card)(sc_card_t *card);                  /* 12 */
    int (*delete_object)(sc_profile_t *profile, struct sc_pkcs15_card *p15card, struct sc_pkcs15_object *obj,
                         const sc_path_t *path);                                                  /* 13 */
    int (*emu_update_dir)(sc_profile_t *profile, struct sc_pkcs15_card *p15card, void *app_info); /* 14 */
    int (*emu_update_any_df)(sc_profile_t *profile, struct sc_pkcs15_card *p15card, unsigned int op,
                             struct sc_pkcs15_object *obj); /* 15 */
    int (*emu_update_tokeninfo)(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                                struct sc_pkcs15_tokeninfo *tokeninfo); /* 16 */
    int (*emu_write_info)(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                          struct sc_pkcs15_object *pin_obj);
    int (*emu_store_data)(struct sc_pkcs15_card *p15card, sc_profile_t *profile, struct sc_pkcs15_object *obj,
                          struct sc_pkcs15_der *content, sc_path_t *path);      /* 18 */
    int (*sanity_check)(sc_profile_t *profile, struct sc_pkcs15_card *p15card); /* 19 */
};

CARDFW_API sc_profile_t *sc_profile_new(void);
CARDFW_API void sc_profile_free(sc_profile_t *profile);
/* Describes a file under a name (its path and attributes come from the record). */
CARDFW_API int sc_profile_add_file(sc_profile_t *profile, const char *name, const sc_file_t *file);
/* A PIN the library presents when a file's access condition asks for it. */
CARDFW_API int sc_profile_set_pin(sc_profile_t *profile, int reference, const u8 *value, size_t len);
/* A new copy of the described file (released by the caller), or SC_ERR_FILE_NOT_FOUND. */
CARDFW_API int sc_profile_get_file(sc_profile_t *profile, const char *name, sc_file_t **file);
CARDFW_API int sc_profile_get_file_by_path(sc_profile_t *profile, const sc_path_t *path, sc_file_t **file);

/* Creates the file on the card in its parent directory: 0 or the card's code. */
CARDFW_API int sc_pkcs15init_create_file(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                                         sc_file_t *file);
/* Selects the file and writes the bytes from offset 0: the bytes written or a code. */
CARDFW_API int sc_pkcs15init_update_file(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                                         sc_file_t *file, const void *data, unsigned int len);
CARDFW_API int sc_pkcs15init_set_lifecycle(sc_card_t *card, int lifecycle);
/* Satisfies the file's access condition for the operation (a PIN from the profile). */
CARDFW_API int sc_pkcs15init_authenticate(sc_profile_t *profile, struct sc_pkcs15_card *p15card,
                                          sc_file_t *file, int op);

/* An ISO 9564 format-2 PIN block (encoding 2) or the plain value (encoding 0) into buf: its
 * length, or SC_ERR_INVALID_ARGUMENTS for a value the encoding cannot carry. */
CARDFW_API int sc_build_pin(u8 *buf, size_t buflen, struct sc_pin_cmd_pin *pin, int pad);

/* RSAPublicKey DER into the record (new buffers, released by sc_pkcs15_erase_pubkey). */
CARDFW_API int sc_pkcs15_decode_pubkey(sc_context_t *ctx, struct sc_pkcs15_pubkey *pubkey, const u8 *der,
                                       size_t len);
CARDFW_API void sc_pkcs15_erase_pubkey(struct sc_pkcs15_pubkey *pubkey);

#ifdef __cplusplus
}
#endif

#endif
