// The sockets extension's pieces around its message and address units: the module,
// the "Socket" resource, the error texts, interface names, and the socket functions a
// script needs to make, bind, connect, tune and close the sockets it sends through.
#include "php_sockets.h"

#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sendrecvmsg.h"
#include "sockaddr_conv.h"

extern "C" {
// Scripts hold "Socket" resources, each owning a php_socket record with its descriptor. The socket
// functions turn a resource back into its record through fetch_socket and make one system call on
// its descriptor. A failed call leaves its errno in both the record and the module globals, where
// socket_last_error finds it. The creating functions have no record yet, so they set only the
// global. Module startup must register the resource type before a descriptor can be wrapped,
// because the wrapper uses that id.
ZEND_DECLARE_MODULE_GLOBALS(sockets)
int php_sockets_le_socket;
}

namespace
{

// Runs on an explicit close or when the last reference goes. The record came from ecalloc, so it
// must be released with efree.
void socket_resource_dtor(zend_resource *rsrc)
{
    auto *php_sock = static_cast<php_socket *>(rsrc->ptr);
    if (php_sock) {
        close(php_sock->bsd_socket);
        efree(php_sock);
    }
}

// A resource of another type, or one already closed, gives a warning and null, so callers must
// check before using the record.
php_socket *fetch_socket(zval *zsocket)
{
    return static_cast<php_socket *>(zend_fetch_resource(Z_RES_P(zsocket), "Socket", php_sockets_le_socket));
}

// Fills an address for bind and connect from the socket's family and the host text.
bool socket_address(php_socket *php_sock, const char *addr, zend_long port, sockaddr_storage *ss,
                    socklen_t *len)
{
    if (php_sock->type == AF_UNIX) {
        auto *sun = reinterpret_cast<sockaddr_un *>(ss);
        size_t addr_len = strlen(addr);
        // The equals case is refused too, because the terminating zero needs a byte: a 108-byte
        // sun_path takes at most 107 characters.
        if (addr_len >= sizeof(sun->sun_path)) {
            php_error_docref(nullptr, E_WARNING, "Path too long");
            return false;
        }
        // Clearing first supplies the terminating zero that the memcpy leaves out but the length
        // counts. With a two-byte family field, "/tmp/s" gives 2 + 6 + 1 = 9.
        memset(sun, 0, sizeof(*sun));
        sun->sun_family = AF_UNIX;
        memcpy(sun->sun_path, addr, addr_len);
        *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + addr_len + 1);
        return true;
    }
    // Checked before the cast to 16 bits, which would silently turn 65536 into port 0.
    if (port < 0 || port > 65535) {
        php_error_docref(nullptr, E_WARNING, "Invalid port");
        return false;
    }
    memset(ss, 0, sizeof(*ss));
    if (!php_set_inet46_addr(reinterpret_cast<sockaddr *>(ss), len, const_cast<char *>(addr), php_sock)) {
        return false;
    }
    // The port sits at the same offset in sockaddr_in and sockaddr_in6, so one store serves both
    // families. It comes after the address is filled in, so that step cannot overwrite it.
    reinterpret_cast<sockaddr_in *>(ss)->sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

PHP_FUNCTION(socket_create)
{
    zend_long domain, type, protocol;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "lll", &domain, &type, &protocol) == FAILURE) {
        return;
    }
    int fd = socket(static_cast<int>(domain), static_cast<int>(type), static_cast<int>(protocol));
    if (fd < 0) {
        SOCKETS_G(last_error) = errno;
        php_error_docref(nullptr, E_WARNING, "Unable to create socket [%d]: %s", errno,
                         sockets_strerror(errno));
        RETURN_FALSE;
    }
    // The domain is kept as the record's type, which later decides how socket_address reads the
    // host text.
    RETURN_RES(php_sockets_wrap_descriptor(fd, static_cast<int>(domain)));
}

PHP_FUNCTION(socket_create_pair)
{
    zend_long domain, type, protocol;
    zval *fds_array;
    // The slash separates the argument, so it can be overwritten in place without changing other
    // holders of the same value.
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "lllz/", &domain, &type, &protocol, &fds_array) == FAILURE) {
        return;
    }
    int fds[2];
    if (socketpair(static_cast<int>(domain), static_cast<int>(type), static_cast<int>(protocol), fds) != 0) {
        SOCKETS_G(last_error) = errno;
        php_error_docref(nullptr, E_WARNING, "Unable to create socket pair [%d]: %s", errno,
                         sockets_strerror(errno));
        RETURN_FALSE;
    }
    // The old value is released only once the pair exists, so a failed call leaves the caller's
    // variable as it was. array_init would overwrite it without releasing it.
    zval_ptr_dtor(fds_array);
    array_init(fds_array);
    // The two ends land at indexes 0 and 1. The array takes over each resource's reference, so no
    // extra release is needed here.
    for (int fd : fds) {
        zval res;
        ZVAL_RES(&res, php_sockets_wrap_descriptor(fd, static_cast<int>(domain)));
        add_next_index_zval(fds_array, &res);
    }
    RETURN_TRUE;
}

// socket_bind and socket_connect: the same arguments and address, only the call differs.
void address_call(INTERNAL_FUNCTION_PARAMETERS, int (*call)(int, const sockaddr *, socklen_t),
                  const char *failure)
{
    zval *zsocket;
    char *addr;
    size_t addr_len;
    zend_long port = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "rs|l", &zsocket, &addr, &addr_len, &port) == FAILURE) {
        return;
    }
    php_socket *php_sock = fetch_socket(zsocket);
    if (!php_sock) {
        RETURN_FALSE;
    }
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!socket_address(php_sock, addr, port, &ss, &len)) {
        RETURN_FALSE;
    }
    if (call(php_sock->bsd_socket, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        // A non-blocking connect stores EINPROGRESS without a warning but still returns false, so
        // the script has to read the error number to tell it from a real failure.
        PHP_SOCKET_ERROR(php_sock, failure, errno);
        RETURN_FALSE;
    }
    RETURN_TRUE;
}

PHP_FUNCTION(socket_bind)
{
    address_call(INTERNAL_FUNCTION_PARAM_PASSTHRU, bind, "unable to bind address");
}

PHP_FUNCTION(socket_connect)
{
    address_call(INTERNAL_FUNCTION_PARAM_PASSTHRU, connect, "unable to connect");
}

PHP_FUNCTION(socket_set_option)
{
    zval *zsocket;
    zend_long level, optname;
    zval *arg4;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "rllz", &zsocket, &level, &optname, &arg4) == FAILURE) {
        return;
    }
    php_socket *php_sock = fetch_socket(zsocket);
    if (!php_sock) {
        RETURN_FALSE;
    }
    if (level == IPPROTO_IPV6) {
        int res = php_do_setsockopt_ipv6_rfc3542(php_sock, static_cast<int>(level), static_cast<int>(optname),
                                                 arg4);
        // 0 means the option was set and 1 means it was not handled there, so the plain integer
        // path below takes over. Other results become false.
        if (res != 1) {
            RETURN_BOOL(res == 0);
        }
    }
    int ov = static_cast<int>(zval_get_long(arg4));
    if (setsockopt(php_sock->bsd_socket, static_cast<int>(level), static_cast<int>(optname), &ov,
                   sizeof(ov)) != 0) {
        PHP_SOCKET_ERROR(php_sock, "unable to set socket option", errno);
        RETURN_FALSE;
    }
    RETURN_TRUE;
}

PHP_FUNCTION(socket_get_option)
{
    zval *zsocket;
    zend_long level, optname;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll", &zsocket, &level, &optname) == FAILURE) {
        return;
    }
    php_socket *php_sock = fetch_socket(zsocket);
    if (!php_sock) {
        RETURN_FALSE;
    }
    if (level == IPPROTO_IPV6) {
        int res = php_do_getsockopt_ipv6_rfc3542(php_sock, static_cast<int>(level), static_cast<int>(optname),
                                                 return_value);
        // On 0 the handler has already put the answer into return_value, so returning at once
        // keeps it.
        if (res == 0) {
            return;
        }
        if (res == -1) {
            RETURN_FALSE;
        }
    }
    // Starts at zero because the system may fill in fewer bytes than an int holds.
    int ov = 0;
    socklen_t len = sizeof(ov);
    if (getsockopt(php_sock->bsd_socket, static_cast<int>(level), static_cast<int>(optname), &ov, &len) !=
        0) {
        PHP_SOCKET_ERROR(php_sock, "unable to retrieve socket option", errno);
        RETURN_FALSE;
    }
    RETURN_LONG(ov);
}

PHP_FUNCTION(socket_last_error)
{
    zval *zsocket = nullptr;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "|r", &zsocket) == FAILURE) {
        return;
    }
    // With a socket, its own last error is returned; without one, the latest from the whole
    // extension. Reading resets neither.
    if (zsocket) {
        php_socket *php_sock = fetch_socket(zsocket);
        if (!php_sock) {
            RETURN_FALSE;
        }
        RETURN_LONG(php_sock->error);
    }
    RETURN_LONG(SOCKETS_G(last_error));
}

PHP_FUNCTION(socket_close)
{
    zval *zsocket;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsocket) == FAILURE) {
        return;
    }
    if (!fetch_socket(zsocket)) {
        RETURN_FALSE;
    }
    // Closes the descriptor now, even if other variables still hold the resource; later fetches
    // through them fail.
    zend_list_close(Z_RES_P(zsocket));
}

// Declares no parameters, so arguments go by value. Functions that write into a caller's variable
// need their own list with a by-reference entry.
ZEND_BEGIN_ARG_INFO_EX(arginfo_any, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_socket_create_pair, 0, 0, 4)
ZEND_ARG_INFO(0, domain)
ZEND_ARG_INFO(0, type)
ZEND_ARG_INFO(0, protocol)
ZEND_ARG_INFO(1, fd)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_socket_recvmsg, 0, 0, 2)
ZEND_ARG_INFO(0, socket)
ZEND_ARG_INFO(1, msghdr)
ZEND_ARG_INFO(0, flags)
ZEND_END_ARG_INFO()

const zend_function_entry sockets_functions[] = {
    PHP_FE(socket_create, arginfo_any) PHP_FE(socket_create_pair, arginfo_socket_create_pair)
        PHP_FE(socket_bind, arginfo_any) PHP_FE(socket_connect, arginfo_any)
            PHP_FE(socket_set_option, arginfo_any) PHP_FE(socket_get_option, arginfo_any)
                PHP_FE(socket_last_error, arginfo_any) PHP_FE(socket_close, arginfo_any)
                    PHP_FE(socket_sendmsg, arginfo_any) PHP_FE(socket_recvmsg, arginfo_socket_recvmsg)
                        PHP_FE(socket_cmsg_space, arginfo_any) PHP_FE_END};

// Of the type the engine calls it through: a constructor taking the globals' own type, cast to
// void (*)(void *), would be a call through the wrong function type.
void sockets_globals_ctor(void *globals)
{
    static_cast<zend_sockets_globals *>(globals)->last_error = 0;
}

PHP_MINIT_FUNCTION(sockets)
{
    // The destructor is given as the request-bound one, so sockets a script leaves open are closed
    // when its request ends.
    php_sockets_le_socket =
        zend_register_list_destructors_ex(socket_resource_dtor, nullptr, "Socket", module_number);
    php_socket_sendrecvmsg_init(INIT_FUNC_ARGS_PASSTHRU);
    return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(sockets)
{
    php_socket_sendrecvmsg_shutdown(SHUTDOWN_FUNC_ARGS_PASSTHRU);
    return SUCCESS;
}

} // namespace

extern "C" {

char *sockets_strerror(int error)
{
    const char *buf;
    // Resolver codes are shifted below -10000: -10001 gives hstrerror(1), while -10000 itself
    // still goes to strerror.
    if (error < -10000) {
        buf = hstrerror(-10000 - error);
    } else {
        buf = strerror(error);
    }
    static char text[256];
    snprintf(text, sizeof(text), "%s", buf);
    return text;
}

int php_string_to_if_index(const char *if_name, unsigned *if_index)
{
    unsigned index = if_nametoindex(if_name);
    // Real interface indexes start at 1, so 0 can only mean failure; *if_index is then left
    // untouched.
    if (index == 0) {
        php_error_docref(nullptr, E_WARNING, "no interface with name \"%s\" could be found", if_name);
        return FAILURE;
    }
    *if_index = index;
    return SUCCESS;
}

zend_resource *php_sockets_wrap_descriptor(int fd, int family)
{
    // Takes ownership of fd. Zeroed memory makes the record start with error 0.
    auto *php_sock = static_cast<php_socket *>(ecalloc(1, sizeof(php_socket)));
    php_sock->bsd_socket = fd;
    php_sock->type = family;
    php_sock->blocking = 1;
    return zend_register_resource(php_sock, php_sockets_le_socket);
}

zend_module_entry sockets_module_entry = {
    STANDARD_MODULE_HEADER,
    "sockets",
    sockets_functions,
    PHP_MINIT(sockets),
    PHP_MSHUTDOWN(sockets),
    nullptr,
    nullptr,
    nullptr,
    PHP_VERSION,
    PHP_MODULE_GLOBALS(sockets),
    sockets_globals_ctor,
    nullptr,
    nullptr,
    STANDARD_MODULE_PROPERTIES_EX,
};

} // extern "C"

ZEND_GET_MODULE(sockets)
