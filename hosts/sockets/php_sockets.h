/* The sockets extension's shared pieces as its message and address units see them: the
 * socket record behind a "Socket" resource, the extension's globals, the error texts
 * and the error report every socket call makes. */
#ifndef PHP_SOCKETS_H
#define PHP_SOCKETS_H

#include <errno.h>

#include "php.h"

typedef struct {
    int bsd_socket;
    int type; /* the address family: AF_INET, AF_INET6, AF_UNIX */
    int error;
    int blocking;
} php_socket;

ZEND_BEGIN_MODULE_GLOBALS(sockets)
int last_error; /* first on purpose: callers read it as the record's head */
ZEND_END_MODULE_GLOBALS(sockets)

BEGIN_EXTERN_C()
ZEND_EXTERN_MODULE_GLOBALS(sockets)
extern zend_module_entry sockets_module_entry;
/* Resource type id of "Socket". */
extern int php_sockets_le_socket;

/* A text for a socket error number; numbers below -10000 are resolver errors
 * (-10000 - h_errno). The text lives until the next call. */
char *sockets_strerror(int error);
/* Stores the index of the interface named if_name in *if_index; warns and returns
 * FAILURE when there is none. */
int php_string_to_if_index(const char *if_name, unsigned *if_index);
/* Wraps a descriptor of the given family in a new "Socket" resource that closes it. */
zend_resource *php_sockets_wrap_descriptor(int fd, int family);
END_EXTERN_C()

#define SOCKETS_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(sockets, v)

#define PHP_SOCKET_ERROR_TEXT "%s [%d]: %s"

/* Keeps the number in the socket and the extension; a socket that would block or is
 * still connecting is no error worth a warning. */
#define PHP_SOCKET_ERROR(socket, msg, errn)                                                                  \
    do {                                                                                                     \
        int _err = (errn);                                                                                   \
        (socket)->error = _err;                                                                              \
        SOCKETS_G(last_error) = _err;                                                                        \
        if (_err != EAGAIN && _err != EINPROGRESS) {                                                         \
            php_error_docref(NULL, E_WARNING, PHP_SOCKET_ERROR_TEXT, msg, _err, sockets_strerror(_err));     \
        }                                                                                                    \
    } while (0)

#endif
