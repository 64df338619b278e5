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

/* The rest of the extension (module entry, socket options, conversions) calls these across
 * the module boundary. */
#ifndef PHP_SOCKETS_API
#define PHP_SOCKETS_API __attribute__((visibility("default")))
#endif

BEGIN_EXTERN_C()
/* The entry for a (level, type) pair, or NULL; builds the table on first use. */
PHP_SOCKETS_API ancillary_reg_entry *get_ancillary_reg_entry(int cmsg_level, int msg_type);

/* 1: not an option handled here, 0: done, -1: failed (already reported). */
PHP_SOCKETS_API int php_do_setsockopt_ipv6_rfc3542(php_socket *php_sock, int level, int optname, zval *arg4);
PHP_SOCKETS_API int php_do_getsockopt_ipv6_rfc3542(php_socket *php_sock, int level, int optname,
                                                   zval *result);

PHP_SOCKETS_API void php_socket_sendrecvmsg_init(INIT_FUNC_ARGS);
PHP_SOCKETS_API void php_socket_sendrecvmsg_shutdown(SHUTDOWN_FUNC_ARGS);

PHP_SOCKETS_API ZEND_FUNCTION(socket_sendmsg);
PHP_SOCKETS_API ZEND_FUNCTION(socket_recvmsg);
PHP_SOCKETS_API ZEND_FUNCTION(socket_cmsg_space);
END_EXTERN_C()

#endif
