/* Secure-messaging records of the card framework: the context handed to a secure-messaging
 * module with its session blocks, and the remote APDUs a module fills for the framework to
 * send. The framework owns them all; modules reach new remote APDUs only through the list's
 * allocation callback. */
#ifndef CARDFW_SM_H
#define CARDFW_SM_H

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes of sm_context. */
#define SM_CMD_EXTERNAL_AUTH 0x10
#define SM_CMD_APDU_WRAP 0x501
#define SM_CMD_INITIALIZE_EXTERNAL 0x700

/* CWA 14890 key-derivation mechanisms. */
#define SM_CWA_MECH_SHA1 0x0C
#define SM_CWA_MECH_SHA256 0x8C

/* GlobalPlatform secure-channel levels. */
#define SM_GP_LEVEL_NONE 0
#define SM_GP_LEVEL_CMAC 1
#define SM_GP_LEVEL_CMAC_ENC 3

#define SM_MAX_DATA_SIZE 522

struct sm_cwa_keyset {
    uint32_t sdo_reference;
    u8 enc[16];
    u8 mac[16];
};

/* Control-reference template for authentication; modules read only its reference. */
struct sm_crt {
    unsigned int tag;
    unsigned int usage;
    unsigned int algo;
    unsigned int refs[2];
};

struct cwa_session_state {
    struct sm_cwa_keyset cwa_keyset;
    struct sm_crt crt_at;
    u8 icc_sn[8];
    u8 icc_rnd[8];
    u8 icc_k[32];
    u8 ifd_sn[8];
    u8 ifd_rnd[8];
    u8 ifd_k[32];
    u8 session_enc[16];
    u8 session_mac[16];
    u8 ssc[8];
    u8 card_challenge[8];
    u8 mdata[72];
    size_t mdata_len;
};

struct gp_session_state {
    int key_version;
    int key_index;
    u8 static_enc[16];
    u8 static_mac[16];
    u8 static_kek[16];
    u8 kmc[48];
    size_t kmc_len;
    int level;
    int index;
    u8 host_challenge[8];
    u8 card_challenge[8];
    u8 *session_enc;
    u8 *session_mac;
    u8 *session_kek;
    u8 mac_icv[8];
};

struct sm_context {
    unsigned int cmd;
    void *cmd_data; /* the sc_apdu_t to secure, for SM_CMD_APDU_WRAP */
    union {
        struct cwa_session_state cwa;
        struct gp_session_state gp;
    } session;
    sc_serial_number_t serialnr;
    sc_path_t current_path;
};

struct remote_apdu {
    u8 sbuf[SM_MAX_DATA_SIZE];
    u8 rbuf[SM_MAX_DATA_SIZE];
    sc_apdu_t apdu;
    struct remote_apdu *next;
};

struct remote_apdu_list {
    /* 0 and a new zeroed entry (its APDU's data and resp on sbuf and rbuf), or a negative code. */
    int (*alloc)(struct remote_apdu_list *list, struct remote_apdu **out);
    struct remote_apdu *head;
    size_t count;
};

/* An empty list with the framework's allocator; the list owns what it hands out. */
CARDFW_API void sc_remote_apdu_list_init(struct remote_apdu_list *list);
CARDFW_API void sc_remote_apdu_list_release(struct remote_apdu_list *list);

/* Starts a session: clears the whole block, then fills what the framework owes the module.
 * CWA: "enc" and "mac" static keys (16 bytes each, required), "sdo_reference" and the
 * terminal serial number "sn_ifd" (8 bytes, required) from the configuration block, fresh
 * RND.IFD and K.IFD. GlobalPlatform: optional "kmc" (stored with its length as given),
 * optional static "enc", "mac", "kek", and "level" (default 3). */
CARDFW_API int sc_sm_cwa_session_open(sc_context_t *ctx, struct sm_context *sm, const char *block);
CARDFW_API int sc_sm_gp_session_open(sc_context_t *ctx, struct sm_context *sm, const char *block);

/* Wipes the session block (after the module has released what it owns in it). */
CARDFW_API void sc_sm_session_wipe(struct sm_context *sm);

#ifdef __cplusplus
}
#endif

#endif
