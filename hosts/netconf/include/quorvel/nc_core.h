/* Core services of the NETCONF library that its datastore, RPC and transAPI units share:
 * the message sink, verbosity, initialisation flags, RPC and error records and the
 * namespace mapping table. */
#ifndef QUORVEL_NC_CORE_H
#define QUORVEL_NC_CORE_H

#include <libxml/tree.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NC_PUBLIC __attribute__((visibility("default")))

/* Message levels of prv_printf. */
enum { NC_VERB_ERROR = 0, NC_VERB_WARNING = 1, NC_VERB_VERBOSE = 2, NC_VERB_DEBUG = 3 };

/* Units issue a message of level n >= 1 only when verbose_level > n - 1. */
NC_PUBLIC extern int verbose_level;
NC_PUBLIC void prv_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Where the library's messages end up; none set: standard error. */
typedef void (*nc_print_callback)(int level, const char *message);
NC_PUBLIC void nc_callback_print(nc_print_callback callback);

/* Initialisation flags of the library. */
#define NC_INIT_WD 0x10
NC_PUBLIC extern int nc_init_flags;

/* With-defaults modes (RFC 6243); a set of modes is the OR of their bits. */
typedef enum NCWD_MODE {
    NCWD_MODE_NOTSET = 0,
    NCWD_MODE_ALL = 1,
    NCWD_MODE_TRIM = 2,
    NCWD_MODE_EXPLICIT = 4,
    NCWD_MODE_ALL_TAGGED = 8
} NCWD_MODE;

/* The error option of an edit (RFC 6241). */
typedef enum NC_EDIT_ERROPT_TYPE {
    NC_EDIT_ERROPT_NOTSET = 0,
    NC_EDIT_ERROPT_STOP = 1,
    NC_EDIT_ERROPT_CONT = 2,
    NC_EDIT_ERROPT_ROLLBACK = 3
} NC_EDIT_ERROPT_TYPE;

/* A received RPC, as far as the with-defaults unit reads it. */
struct nc_rpc {
    xmlDocPtr doc;
    NCWD_MODE with_defaults;
};

/* A NETCONF error record; records form a list through next. */
struct nc_err {
    char *tag;
    char *message;
    struct nc_err *next;
};
/* Returns a new record (copies of both texts) or NULL; released with nc_err_free. */
NC_PUBLIC struct nc_err *nc_err_new(const char *tag, const char *message);
/* Releases one record and every record that follows it. */
NC_PUBLIC void nc_err_free(struct nc_err *err);

/* Namespace mapping table: pairs ended by one whose href is NULL. */
struct ns_pair {
    const char *prefix;
    const char *href;
};

/* Namespace of the library's own attributes in data models (the "ns" override). */
#define NC_NS_QUORVEL "quorvel"
#define NC_NS_YIN "urn:ietf:params:xml:ns:yang:yin:1"
#define NC_NS_WITHDEFAULTS "urn:ietf:params:xml:ns:netconf:default:1.0"

#ifdef __cplusplus
}
#endif

#endif
