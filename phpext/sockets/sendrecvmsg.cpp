// Sending and receiving socket messages with control data: the table of control-message
// kinds the conversion engine knows, socket_sendmsg/socket_recvmsg/socket_cmsg_space
// around that engine, and the IPv6 packet-information option of the option functions.
#include "sendrecvmsg.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace
{

// Turns script arrays into the native structures that sendmsg, recvmsg and setsockopt take, and
// turns received data back into arrays. Both message functions pass through begin_message_call,
// which fills a message_call; they then make the system call and dispose of the allocations behind
// the header. A process-wide table, keyed by level and type, gives the sizes and converters of
// each control-message kind; it is built on the first lookup and freed at shutdown.
// socket_cmsg_space computes buffer sizes from the same table. The two option functions use the
// engine directly for IPV6_PKTINFO and leave other options to their caller.
static_assert(IPV6_RECVPKTINFO == 49 && IPV6_PKTINFO == 50 && IPV6_RECVHOPLIMIT == 51 &&
              IPV6_HOPLIMIT == 52 && IPV6_RECVTCLASS == 66 && IPV6_TCLASS == 67 && SCM_RIGHTS == 1 &&
              SCM_CREDENTIALS == 2 && SO_PASSCRED == 16);
// These sizes go into the table as fixed_size, so they decide what socket_cmsg_space returns to
// scripts.
static_assert(sizeof(struct in6_pktinfo) == 20 && sizeof(struct ucred) == 12);

// Largest 32-bit runtime integer less 27: a control message of this size still has
// room for its header and alignment in a 32-bit length.
constexpr zend_long max_cmsg_data = 2147483620;

// The flag tells whether ht holds a live table; lookup and shutdown both test it before touching
// ht.
struct {
    int initialized;
    HashTable ht;
} ancillary_registry;

// Hashed and compared as raw bytes, so the struct must have no padding: two ints fill it
// completely. A narrower member could add padding bytes that differ between equal keys.
struct ancillary_key {
    int level;
    int type;
};

// Table destructor. Entries come from malloc, so they go back through free and not efree.
void ancillary_registery_free_elem(zval *el)
{
    free(Z_PTR_P(el));
}

// Copies the description into a heap entry that the table then owns. Registering the same pair
// twice replaces the older entry, which the table's destructor frees.
void ancillary_register(int level, int type, socklen_t fixed_size, socklen_t element_size,
                        calculate_buffer_size *calc_space_fn, from_zval_write_field *from_zval_fn,
                        to_zval_read_field *to_zval_fn)
{
    auto *entry = static_cast<ancillary_reg_entry *>(malloc(sizeof(ancillary_reg_entry)));
    if (!entry) {
        zend_error_noreturn(E_ERROR, "Out of memory");
    }
    *entry = {fixed_size, element_size, calc_space_fn, from_zval_fn, to_zval_fn};
    ancillary_key key{level, type};
    zend_hash_str_update_ptr(&ancillary_registry.ht, reinterpret_cast<const char *>(&key), sizeof(key),
                             entry);
}

void init_ancillary_registry()
{
    ancillary_registry.initialized = 1;
    // The last argument makes the table persistent, so its memory outlives the request that
    // happened to trigger the first lookup.
    zend_hash_init(&ancillary_registry.ht, 32, nullptr, ancillary_registery_free_elem, 1);
    ancillary_register(IPPROTO_IPV6, IPV6_PKTINFO, sizeof(struct in6_pktinfo), 0, nullptr,
                       from_zval_write_in6_pktinfo, to_zval_read_in6_pktinfo);
    ancillary_register(IPPROTO_IPV6, IPV6_HOPLIMIT, sizeof(int), 0, nullptr, from_zval_write_int,
                       to_zval_read_int);
    ancillary_register(IPPROTO_IPV6, IPV6_TCLASS, sizeof(int), 0, nullptr, from_zval_write_int,
                       to_zval_read_int);
    ancillary_register(SOL_SOCKET, SCM_CREDENTIALS, sizeof(struct ucred), 0, nullptr, from_zval_write_ucred,
                       to_zval_read_ucred);
    // The one list kind here: nothing fixed, one int per descriptor. Its size depends on the value
    // being sent, hence the size callback that the other kinds leave null.
    ancillary_register(SOL_SOCKET, SCM_RIGHTS, 0, sizeof(int), calculate_scm_rights_space,
                       from_zval_write_fd_array, to_zval_read_fd_array);
}

// Z_RES_P does not check the type, so the zval must already be known to be a resource; the "r" in
// the callers' type specs ensures that.
php_socket *fetch_socket(zval *zsocket)
{
    return static_cast<php_socket *>(zend_fetch_resource(Z_RES_P(zsocket), "Socket", php_sockets_le_socket));
}

// What socket_sendmsg and socket_recvmsg share up to the system call: the arguments and the
// message header the conversion engine builds from the array.
struct message_call {
    zval *zmsg = nullptr;
    zend_long flags = 0;
    php_socket *sock = nullptr;
    struct msghdr *msghdr = nullptr;
    // Tracks the memory behind msghdr, so it must be disposed of only after the last use of the
    // header.
    zend_llist *allocations = nullptr;
    struct err_s err = {};
};

// False when the call ends here: after a parsing failure with nothing returned (the engine
// has reported it), otherwise with false returned.
bool begin_message_call(INTERNAL_FUNCTION_PARAMETERS, const char *type_spec, from_zval_write_field *writer,
                        message_call &call)
{
    zval *zsocket;
    // The spec must yield a resource, an array and an optional integer in this order, to match the
    // pointers passed. Without the third argument, flags keeps its initial 0.
    if (zend_parse_parameters(ZEND_NUM_ARGS(), type_spec, &zsocket, &call.zmsg, &call.flags) == FAILURE) {
        return false;
    }
    call.sock = fetch_socket(zsocket);
    if (!call.sock) {
        RETVAL_FALSE;
        return false;
    }
    // The writer sets the direction: the send and receive functions each pass their own, and the
    // rest of the path is shared.
    call.msghdr = static_cast<struct msghdr *>(from_zval_run_conversions(
        call.zmsg, call.sock, writer, sizeof(struct msghdr), "msghdr", &call.allocations, &call.err));
    if (call.err.has_error) {
        err_msg_dispose(&call.err);
        RETVAL_FALSE;
        return false;
    }
    return true;
}

} // namespace

extern "C" ancillary_reg_entry *get_ancillary_reg_entry(int cmsg_level, int msg_type)
{
    if (!ancillary_registry.initialized) {
        init_ancillary_registry();
    }
    ancillary_key key{cmsg_level, msg_type};
    return static_cast<ancillary_reg_entry *>(
        zend_hash_str_find_ptr(&ancillary_registry.ht, reinterpret_cast<const char *>(&key), sizeof(key)));
}

extern "C" ZEND_FUNCTION(socket_sendmsg)
{
    message_call call;
    if (!begin_message_call(INTERNAL_FUNCTION_PARAM_PASSTHRU, "ra|l", from_zval_write_msghdr_send, call)) {
        return;
    }
    ssize_t res = sendmsg(call.sock->bsd_socket, call.msghdr, static_cast<int>(call.flags));
    if (res == -1) {
        // errno is read before the allocations are released, because freeing memory may change it.
        PHP_SOCKET_ERROR(call.sock, "error in sendmsg", errno);
        allocations_dispose(&call.allocations);
        RETURN_FALSE;
    }
    allocations_dispose(&call.allocations);
    RETURN_LONG(static_cast<zend_long>(res));
}

extern "C" ZEND_FUNCTION(socket_recvmsg)
{
    message_call call;
    // The slash separates the array from other holders, since this function later overwrites that
    // zval in place.
    if (!begin_message_call(INTERNAL_FUNCTION_PARAM_PASSTHRU, "ra/|l", from_zval_write_msghdr_recv, call)) {
        return;
    }
    ssize_t res = recvmsg(call.sock->bsd_socket, call.msghdr, static_cast<int>(call.flags));
    if (res == -1) {
        // Only the extension's number: the socket keeps the error of its last send or
        // option call. Every receive failure is reported, a would-block one too.
        int recv_errno = errno;
        SOCKETS_G(last_error) = recv_errno;
        php_error_docref(nullptr, E_WARNING, "error in recvmsg [%d]: %s", recv_errno,
                         sockets_strerror(recv_errno));
        allocations_dispose(&call.allocations);
        RETURN_FALSE;
    }
    zval tmp;
    ZVAL_UNDEF(&tmp);
    // Hands the byte count to the readers under a name. The key length counts the terminating
    // null, 12 here, and the null key ends the list.
    struct key_value kv[] = {{"recvmsg_ret", sizeof("recvmsg_ret"), &res}, {nullptr, 0, nullptr}};
    zval *zres = to_zval_run_conversions(reinterpret_cast<const char *>(call.msghdr), to_zval_read_msghdr,
                                         "msghdr", kv, &call.err, &tmp);
    // The conversion above reads the header and its buffers, so they can be released only now.
    allocations_dispose(&call.allocations);

    // The old array is released before its slot is reused. ZVAL_COPY_VALUE adds no reference, so
    // the slot takes over the result and zres must not be destroyed as well.
    zval_ptr_dtor(call.zmsg);
    if (!call.err.has_error) {
        ZVAL_COPY_VALUE(call.zmsg, zres);
    } else {
        // The bytes have already been received, so a failed conversion turns the message argument
        // into false while the function still returns the count.
        err_msg_dispose(&call.err);
        ZVAL_FALSE(call.zmsg);
    }
    RETURN_LONG(static_cast<zend_long>(res));
}

extern "C" ZEND_FUNCTION(socket_cmsg_space)
{
    zend_long level;
    zend_long type;
    zend_long n = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "ll|l", &level, &type, &n) == FAILURE) {
        return;
    }
    if (n < 0) {
        php_error_docref(nullptr, E_WARNING, "The third argument cannot be negative");
        return;
    }
    // A pair outside the 32-bit range must not alias a supported one.
    ancillary_reg_entry *entry =
        level >= INT32_MIN && level <= INT32_MAX && type >= INT32_MIN && type <= INT32_MAX
            ? get_ancillary_reg_entry(static_cast<int>(level), static_cast<int>(type))
            : nullptr;
    if (!entry) {
        php_error_docref(nullptr, E_WARNING,
                         "The pair level " ZEND_LONG_FMT "/type " ZEND_LONG_FMT " is not supported by PHP",
                         level, type);
        return;
    }
    if (entry->element_size > 0 && n > (max_cmsg_data - static_cast<zend_long>(entry->fixed_size)) /
                                           static_cast<zend_long>(entry->element_size)) {
        php_error_docref(nullptr, E_WARNING,
                         "The value for the third argument (" ZEND_LONG_FMT ") is too large", n);
        return;
    }
    RETURN_LONG(
        static_cast<zend_long>(CMSG_SPACE(entry->fixed_size + static_cast<size_t>(n) * entry->element_size)));
}

extern "C" int php_do_setsockopt_ipv6_rfc3542(php_socket *php_sock, int level, int optname, zval *arg4)
{
    if (optname != IPV6_PKTINFO) {
        return 1;
    }
    zend_llist *allocations = nullptr;
    struct err_s err = {};
    void *opt_ptr = from_zval_run_conversions(arg4, php_sock, from_zval_write_in6_pktinfo,
                                              sizeof(struct in6_pktinfo), "in6_pktinfo", &allocations, &err);
    if (err.has_error) {
        err_msg_dispose(&err);
        return -1;
    }
    // opt_ptr is tracked by allocations, so the list is disposed of after this call and after
    // errno has been reported.
    int retval = setsockopt(php_sock->bsd_socket, level, optname, opt_ptr, sizeof(struct in6_pktinfo));
    if (retval != 0) {
        PHP_SOCKET_ERROR(php_sock, "unable to set socket option", errno);
        retval = -1;
    }
    allocations_dispose(&allocations);
    return retval;
}

extern "C" int php_do_getsockopt_ipv6_rfc3542(php_socket *php_sock, int level, int optname, zval *result)
{
    if (optname != IPV6_PKTINFO) {
        return 1;
    }
    // In and out: the buffer's capacity going in, the length written coming out. The buffer is
    // zeroed, so bytes the kernel leaves unwritten read as 0.
    socklen_t size = sizeof(struct in6_pktinfo);
    char *buffer = static_cast<char *>(ecalloc(1, size));
    if (getsockopt(php_sock->bsd_socket, level, optname, buffer, &size) != 0) {
        PHP_SOCKET_ERROR(php_sock, "unable to get socket option", errno);
        efree(buffer);
        return -1;
    }
    struct err_s err = {};
    // The array is built straight in the caller's result, so the returned pointer is not needed.
    to_zval_run_conversions(buffer, to_zval_read_in6_pktinfo, "in6_pktinfo", empty_key_value_list, &err,
                            result);
    efree(buffer);
    if (err.has_error) {
        err_msg_dispose(&err);
        return -1;
    }
    return 0;
}

// CONST_PERSISTENT keeps the constants beyond a single request, so registering them once at module
// start is enough.
extern "C" void php_socket_sendrecvmsg_init(INIT_FUNC_ARGS)
{
    REGISTER_LONG_CONSTANT("IPV6_RECVPKTINFO", IPV6_RECVPKTINFO, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("IPV6_PKTINFO", IPV6_PKTINFO, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("IPV6_RECVHOPLIMIT", IPV6_RECVHOPLIMIT, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("IPV6_HOPLIMIT", IPV6_HOPLIMIT, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("IPV6_RECVTCLASS", IPV6_RECVTCLASS, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("IPV6_TCLASS", IPV6_TCLASS, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("SCM_RIGHTS", SCM_RIGHTS, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("SCM_CREDENTIALS", SCM_CREDENTIALS, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("SO_PASSCRED", SO_PASSCRED, CONST_CS | CONST_PERSISTENT);
}

extern "C" void php_socket_sendrecvmsg_shutdown(SHUTDOWN_FUNC_ARGS)
{
    // The table may never have been built if no lookup took place. Clearing the flag prevents a
    // second destroy and lets a later lookup build a new table.
    if (ancillary_registry.initialized) {
        zend_hash_destroy(&ancillary_registry.ht);
        ancillary_registry.initialized = 0;
    }
}
