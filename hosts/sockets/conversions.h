/* The sockets extension's value-conversion engine: turns a script array into a system
 * message header (with addresses, buffers and control messages) and a received header
 * back into an array. Everything a conversion allocates hangs on one allocation list. */
#ifndef PHP_SOCKETS_CONVERSIONS_H
#define PHP_SOCKETS_CONVERSIONS_H

#include <stddef.h>

#include "php_sockets.h"

struct err_s {
    int has_error;
    char *msg;
    int level;
    int should_free;
};

struct key_value {
    const char *key;
    unsigned key_size; /* with the terminating zero */
    void *value;
};

typedef struct ser_context ser_context;
typedef struct res_context res_context;

typedef void(from_zval_write_field)(const zval *arr_value, char *field, ser_context *ctx);
typedef void(to_zval_read_field)(const char *data, zval *zv, res_context *ctx);
typedef size_t(calculate_buffer_size)(const zval *value, ser_context *ctx);

BEGIN_EXTERN_C()
extern const struct key_value empty_key_value_list[];

/* Returns a zero-filled buffer of struct_size bytes written by writer from container;
 * *allocations then owns it and everything it points to. On an error, err is set and
 * *allocations is NULL (nothing to release). */
void *from_zval_run_conversions(const zval *container, php_socket *sock, from_zval_write_field *writer,
                                size_t struct_size, const char *top_name, zend_llist **allocations,
                                struct err_s *err);
/* Builds the value of structure into *zv with reader and returns zv; key_value_pairs
 * are parameters the readers look up by key. On an error err is set and *zv is
 * released (UNDEF); descriptors received with the message are closed. */
zval *to_zval_run_conversions(const char *structure, to_zval_read_field *reader, const char *top_name,
                              const struct key_value *key_value_pairs, struct err_s *err, zval *zv);

void allocations_dispose(zend_llist **allocations);
/* Raises the record's message at its level and releases it. */
void err_msg_dispose(struct err_s *err);

from_zval_write_field from_zval_write_msghdr_send;
from_zval_write_field from_zval_write_msghdr_recv;
to_zval_read_field to_zval_read_msghdr;
from_zval_write_field from_zval_write_in6_pktinfo;
to_zval_read_field to_zval_read_in6_pktinfo;
from_zval_write_field from_zval_write_int;
to_zval_read_field to_zval_read_int;
from_zval_write_field from_zval_write_ucred;
to_zval_read_field to_zval_read_ucred;
from_zval_write_field from_zval_write_fd_array;
to_zval_read_field to_zval_read_fd_array;
calculate_buffer_size calculate_scm_rights_space;
END_EXTERN_C()

#endif
