/* Host text to socket address: numeric forms first, then the system resolver, with
 * failures reported the extension's way. */
#ifndef PHP_SOCKADDR_CONV_H
#define PHP_SOCKADDR_CONV_H

#include <netinet/in.h>
#include <sys/socket.h>

#include "php_sockets.h"

#ifndef PHP_SOCKETS_API
#define PHP_SOCKETS_API __attribute__((visibility("default")))
#endif

BEGIN_EXTERN_C()
/* Each fills only the address (and IPv6 scope id); 1 on success, 0 on failure. */
PHP_SOCKETS_API int php_set_inet_addr(struct sockaddr_in *sin, char *string, php_socket *php_sock);
PHP_SOCKETS_API int php_set_inet6_addr(struct sockaddr_in6 *sin6, char *string, php_socket *php_sock);
/* Fills family and address for the socket's family and sets *ss_len (16 or 28). */
PHP_SOCKETS_API int php_set_inet46_addr(struct sockaddr *ss, socklen_t *ss_len, char *string,
                                        php_socket *php_sock);
END_EXTERN_C()

#endif
