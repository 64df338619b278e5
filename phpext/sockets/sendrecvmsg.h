/* Socket messages: the control-message kinds the extension converts, the message
 * functions, the IPv6 packet-information option and the constants that go with them. */
#ifndef PHP_SENDRECVMSG_H
#define PHP_SENDRECVMSG_H

#include <sys/socket.h>

#include "conversions.h"

typedef struct {
    socklen_t fixed_size;
    socklen_t element_size; /* 0 unless the data is a list */
    calculate_buffer_size *calc_space_fn;
    from_zval_write_field *from_zval_fn;
    to_zval_read_field *to_zval_fn;
} ancillary_reg_entry;

BEGIN_EXTERN_C()
/* The entry for a (level, type) pair, or NULL; builds the table on first use. */
ancillary_reg_entry *get_ancillary_reg_entry(int cmsg_level, int msg_type);

/* 1: not an option handled here, 0: done, -1: failed (already reported). */
int php_do_setsockopt_ipv6_rfc3542(php_socket *php_sock, int level, int optname, zval *arg4);
int php_do_getsockopt_ipv6_rfc3542(php_socket *php_sock, int level, int optname, zval *result);

void php_socket_sendrecvmsg_init(INIT_FUNC_ARGS);
void php_socket_sendrecvmsg_shutdown(SHUTDOWN_FUNC_ARGS);

ZEND_FUNCTION(socket_sendmsg);
ZEND_FUNCTION(socket_recvmsg);
ZEND_FUNCTION(socket_cmsg_space);
END_EXTERN_C()

#endif
