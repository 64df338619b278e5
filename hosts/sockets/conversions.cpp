// The value-conversion engine of the sockets extension. Message arrays:
//   send: ["name" => address, "iov" => [strings], "control" => [["level", "type", "data"]],
//          "flags" => int]
//   receive request: ["name" => anything (asks for the sender), "buffer_size" => int,
//          "controllen" => int]
//   received: ["name" => address or null, "control" => [...], "iov" => [strings], "flags"]
// Addresses are ["addr", "port"] (IPv6 also "flowinfo", "scope_id") or ["path"] by the
// socket's family. Errors name the path of keys that led to them.
#include "conversions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "sendrecvmsg.h"
#include "sockaddr_conv.h"

// Converts script arrays into the C structures for sendmsg and recvmsg, and received structures
// back into arrays. from_zval_run_conversions runs a writer with a ser_context, and the blocks the
// writers allocate join one list that the caller frees after the system call;
// to_zval_run_conversions goes the other way with a res_context. Control messages pass through the
// ancillary registry, whose entries supply a size and a pair of converters. Writers and readers
// return no status: the first error is recorded in the context, and has_error is tested before
// going on. The keys stack follows the descent and supplies the path in the message.
struct ser_context {
    struct err_s err;
    zend_llist *allocations;
    php_socket *sock;
    std::vector<const char *> keys;
};

// State of one conversion towards the script. params carries values that the structure itself does
// not hold, such as the byte count recvmsg returned. cmsg_data_len is set anew for each control
// message before its reader runs.
struct res_context {
    struct err_s err;
    const struct key_value *params;
    std::vector<const char *> keys;
    size_t cmsg_data_len; // bytes of data in the control message being read
};

// Holds just the terminating entry, so find_param finds nothing in it. The extern matters because
// a const object at namespace scope would otherwise be local to this file in C++.
extern "C" const struct key_value empty_key_value_list[] = {{nullptr, 0, nullptr}};

namespace
{

// Sizes a script may ask a receive for: beyond them the request is a mistake.
constexpr zend_long max_buffer_size = 1 << 26;
// 1048576 bytes. write_control holds outgoing control data to the same limit.
constexpr zend_long max_controllen = 1 << 20;

// The first error stays, because later ones may only follow from it. With the keys msg, name and
// port the text begins: error converting port (path: msg > name > port). The temporary user_msg is
// freed here, while err->msg lives until err_msg_dispose.
void set_error(struct err_s *err, const std::vector<const char *> &keys, const char *fmt, va_list ap)
{
    if (err->has_error) {
        return;
    }
    char *user_msg = nullptr;
    vspprintf(&user_msg, 0, fmt, ap);
    std::string path;
    for (const char *key : keys) {
        if (!path.empty()) {
            path += " > ";
        }
        path += key;
    }
    err->has_error = 1;
    err->level = E_WARNING;
    spprintf(&err->msg, 0, "error converting %s (path: %s): %s", keys.empty() ? "value" : keys.back(),
             path.empty() ? "unavailable" : path.c_str(), user_msg);
    err->should_free = 1;
    efree(user_msg);
}

// The attribute has the compiler check the arguments against the format.
void do_from_zval_err(ser_context *ctx, const char *fmt, ...) ZEND_ATTRIBUTE_FORMAT(printf, 2, 3);
void do_from_zval_err(ser_context *ctx, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    set_error(&ctx->err, ctx->keys, fmt, ap);
    va_end(ap);
}

void do_to_zval_err(res_context *ctx, const char *fmt, ...) ZEND_ATTRIBUTE_FORMAT(printf, 2, 3);
void do_to_zval_err(res_context *ctx, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    set_error(&ctx->err, ctx->keys, fmt, ap);
    va_end(ap);
}

// Keeps a key on the stack for as long as the scope lasts, so that early returns pop it too. Only
// the pointer is stored, hence the text must outlive the scope; the callers here pass string
// literals.
struct key_scope {
    std::vector<const char *> &keys;
    key_scope(std::vector<const char *> &k, const char *key) : keys(k) { keys.push_back(key); }
    ~key_scope() { keys.pop_back(); }
};

// The list stores pointers by value and hands its destructor the address of the stored slot, hence
// the extra dereference.
void free_allocation(void *element)
{
    efree(*static_cast<void **>(element));
}

// Callers rely on the zeroed memory: fields for absent keys stay 0 or null, and sun_path keeps a
// terminator. The block is not freed singly but with the whole list.
void *accounted_ecalloc(size_t size, ser_context *ctx)
{
    void *p = ecalloc(1, size);
    zend_llist_add_element(ctx->allocations, &p);
    return p;
}

// A missing key and a null value both give null. References are followed, so callers see the real
// type. The container must already be known to be an array, as Z_ARRVAL_P does not check.
const zval *member(const zval *container, const char *key)
{
    zval *found = zend_hash_str_find(Z_ARRVAL_P(container), key, strlen(key));
    if (found) {
        ZVAL_DEREF(found);
    }
    return found && Z_TYPE_P(found) != IS_NULL ? found : nullptr;
}

bool expect_array(const zval *value, ser_context *ctx)
{
    if (Z_TYPE_P(value) != IS_ARRAY) {
        do_from_zval_err(ctx, "%s", "expected an array here");
        return false;
    }
    return true;
}

// The largest unsigned 32-bit field value a script integer holds: UINT32_MAX where zend_long
// has 64 bits, ZEND_LONG_MAX on a 32-bit target (a bare UINT32_MAX would turn into -1 there).
constexpr zend_long uint32_limit = static_cast<zend_long>(std::min<uint64_t>(UINT32_MAX, ZEND_LONG_MAX));

// An integer from a script integer, an integral float or a numeric string, within range.
bool read_integer(const zval *value, zend_long min, zend_long max, zend_long *out, ser_context *ctx)
{
    zend_long lval = 0;
    double dval = 0;
    switch (Z_TYPE_P(value)) {
    case IS_LONG:
        lval = Z_LVAL_P(value);
        break;
    case IS_DOUBLE:
        // Casting to zend_long and back drops a fraction: 3.0 stays 3.0 and passes, while 3.5
        // comes back as 3.0 and is refused.
        if (Z_DVAL_P(value) != static_cast<double>(static_cast<zend_long>(Z_DVAL_P(value)))) {
            do_from_zval_err(ctx, "%s", "the float is not an integer");
            return false;
        }
        lval = static_cast<zend_long>(Z_DVAL_P(value));
        break;
    case IS_STRING:
        // Text that reads as an integer gives IS_LONG. "12" passes; "12abc" and "12.0" are
        // refused, although the float 12.0 is accepted above.
        if (is_numeric_string(Z_STRVAL_P(value), Z_STRLEN_P(value), &lval, &dval, 0) != IS_LONG) {
            do_from_zval_err(ctx, "%s",
                             "expected an integer, but got a non numeric string (possibly from a float)");
            return false;
        }
        break;
    default:
        do_from_zval_err(ctx, "%s",
                         "expected an integer, either of a PHP integer type or of a numeric string");
        return false;
    }
    // Both bounds are inclusive, and *out is written only once the value has passed.
    if (lval < min || lval > max) {
        do_from_zval_err(ctx,
                         "value " ZEND_LONG_FMT " is outside the range " ZEND_LONG_FMT " to " ZEND_LONG_FMT,
                         lval, min, max);
        return false;
    }
    *out = lval;
    return true;
}

// False means either absent or invalid, and only has_error tells which. An optional key that is
// missing leaves *out alone and raises nothing. The error for a required one is raised before the
// key is pushed, so its path ends at the container.
bool read_member_integer(const zval *container, const char *key, bool required, zend_long min, zend_long max,
                         zend_long *out, ser_context *ctx)
{
    const zval *value = member(container, key);
    if (!value) {
        if (required) {
            do_from_zval_err(ctx, "The key '%s' is required", key);
        }
        return false;
    }
    key_scope scope(ctx->keys, key);
    return read_integer(value, min, max, out, ctx);
}

// The address text of container["addr"], or empty with an error.
std::string read_addr_text(const zval *container, ser_context *ctx)
{
    const zval *addr = member(container, "addr");
    if (!addr) {
        do_from_zval_err(ctx, "%s", "The key 'addr' is required");
        return {};
    }
    key_scope scope(ctx->keys, "addr");
    if (Z_TYPE_P(addr) != IS_STRING) {
        do_from_zval_err(ctx, "%s", "expected a string");
        return {};
    }
    // The address is handed on as a pointer without a length, so anything after a zero byte would
    // be dropped unnoticed.
    if (memchr(Z_STRVAL_P(addr), '\0', Z_STRLEN_P(addr))) {
        do_from_zval_err(ctx, "%s", "the address contains a zero byte");
        return {};
    }
    return std::string(Z_STRVAL_P(addr), Z_STRLEN_P(addr));
}

// The socket's family, not the array, decides which keys are read. msg_name is set only after the
// address has resolved. A bad port, flowinfo or scope_id merely leaves its error behind, and
// from_zval_run_conversions then throws the whole structure away.
void write_sockaddr(const zval *name, msghdr *msg, ser_context *ctx)
{
    key_scope scope(ctx->keys, "name");
    if (!expect_array(name, ctx)) {
        return;
    }
    zend_long value = 0;
    switch (ctx->sock->type) {
    case AF_INET: {
        auto *sin = static_cast<sockaddr_in *>(accounted_ecalloc(sizeof(sockaddr_in), ctx));
        std::string text = read_addr_text(name, ctx);
        // Empty text is no sign of failure by itself, since addr may be an empty string; the error
        // flag decides.
        if (ctx->err.has_error) {
            return;
        }
        if (!php_set_inet_addr(sin, text.data(), ctx->sock)) {
            do_from_zval_err(ctx, "could not resolve address '%s' to get an AF_INET address", text.c_str());
            return;
        }
        if (read_member_integer(name, "port", false, 0, 65535, &value, ctx)) {
            sin->sin_port = htons(static_cast<uint16_t>(value));
        }
        sin->sin_family = AF_INET;
        msg->msg_name = sin;
        msg->msg_namelen = sizeof(*sin);
        break;
    }
    case AF_INET6: {
        auto *sin6 = static_cast<sockaddr_in6 *>(accounted_ecalloc(sizeof(sockaddr_in6), ctx));
        std::string text = read_addr_text(name, ctx);
        if (ctx->err.has_error) {
            return;
        }
        if (!php_set_inet6_addr(sin6, text.data(), ctx->sock)) {
            do_from_zval_err(ctx, "could not resolve address '%s' to get an AF_INET6 address", text.c_str());
            return;
        }
        if (read_member_integer(name, "port", false, 0, 65535, &value, ctx)) {
            sin6->sin6_port = htons(static_cast<uint16_t>(value));
        }
        if (read_member_integer(name, "flowinfo", false, 0, uint32_limit, &value, ctx)) {
            sin6->sin6_flowinfo = htonl(static_cast<uint32_t>(value));
        }
        // Unlike port and flowinfo, scope_id is kept in host byte order.
        if (read_member_integer(name, "scope_id", false, 0, uint32_limit, &value, ctx)) {
            sin6->sin6_scope_id = static_cast<uint32_t>(value);
        }
        sin6->sin6_family = AF_INET6;
        msg->msg_name = sin6;
        msg->msg_namelen = sizeof(*sin6);
        break;
    }
    case AF_UNIX: {
        const zval *path = member(name, "path");
        if (!path || Z_TYPE_P(path) != IS_STRING) {
            do_from_zval_err(ctx, "%s", "The key 'path' is required and must be a string");
            return;
        }
        auto *sun = static_cast<sockaddr_un *>(accounted_ecalloc(sizeof(sockaddr_un), ctx));
        size_t len = Z_STRLEN_P(path);
        // A path in the abstract namespace (leading zero byte) has no terminator.
        bool abstract = len > 0 && Z_STRVAL_P(path)[0] == '\0';
        // An ordinary path needs room for its terminator, an abstract one does not. With the
        // 108-byte sun_path of Linux that allows 107 and 108 bytes.
        if (len == 0 || len > sizeof(sun->sun_path) - (abstract ? 0 : 1)) {
            do_from_zval_err(ctx, "the path is empty or longer than %zu bytes", sizeof(sun->sun_path) - 1);
            return;
        }
        memcpy(sun->sun_path, Z_STRVAL_P(path), len);
        sun->sun_family = AF_UNIX;
        msg->msg_name = sun;
        // The length counts a terminator only for an ordinary path. On Linux, where sun_path
        // starts at byte 2, /tmp/s gives 2 + 6 + 1 = 9. An abstract name made of a zero byte and s
        // gives 2 + 2 = 4, since a further zero would become part of the name.
        msg->msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + (abstract ? 0 : 1));
        break;
    }
    default:
        do_from_zval_err(ctx, "the socket's address family %d is not supported", ctx->sock->type);
    }
}

// Copies each string into a block of its own, so msg does not depend on the script's values
// staying alive. An empty array leaves msg_iov null and msg_iovlen 0.
void write_iov(const zval *iov, msghdr *msg, ser_context *ctx)
{
    key_scope scope(ctx->keys, "iov");
    if (!expect_array(iov, ctx)) {
        return;
    }
    uint32_t count = zend_hash_num_elements(Z_ARRVAL_P(iov));
    // sendmsg refuses more than IOV_MAX buffers; checking here gives the script an error with the
    // key path.
    if (count > IOV_MAX) {
        do_from_zval_err(ctx, "too many elements (at most %d)", IOV_MAX);
        return;
    }
    if (count == 0) {
        return;
    }
    auto *vec = static_cast<iovec *>(accounted_ecalloc(sizeof(iovec) * count, ctx));
    size_t i = 0;
    zval *elem;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(iov), elem)
    {
        ZVAL_DEREF(elem);
        // Numbers, booleans and null pass this test and become text below; null gives an empty
        // buffer.
        if (Z_TYPE_P(elem) == IS_ARRAY || Z_TYPE_P(elem) == IS_OBJECT || Z_TYPE_P(elem) == IS_RESOURCE) {
            do_from_zval_err(ctx, "%s", "expected a string");
            return;
        }
        zend_string *str = zval_get_string(elem);
        vec[i].iov_len = ZSTR_LEN(str);
        // At least one byte is allocated, so iov_base points to a real block even for an empty
        // string, while iov_len stays 0.
        vec[i].iov_base = accounted_ecalloc(ZSTR_LEN(str) ? ZSTR_LEN(str) : 1, ctx);
        memcpy(vec[i].iov_base, ZSTR_VAL(str), ZSTR_LEN(str));
        // zval_get_string handed out a reference of its own, which can go now that the bytes are
        // copied.
        zend_string_release(str);
        i++;
    }
    ZEND_HASH_FOREACH_END();
    msg->msg_iov = vec;
    msg->msg_iovlen = count;
}

// One control message between sizing and writing. data still belongs to the script's array, and
// data_len excludes header and padding.
struct cmsg_plan {
    const zval *data;
    ancillary_reg_entry *entry;
    int level;
    int type;
    size_t data_len;
};

void write_control(const zval *control, msghdr *msg, ser_context *ctx)
{
    key_scope scope(ctx->keys, "control");
    if (!expect_array(control, ctx)) {
        return;
    }
    // Every message is sized first, so the buffer holds exactly what the writers put in.
    std::vector<cmsg_plan> plan;
    size_t total = 0;
    zval *elem;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(control), elem)
    {
        ZVAL_DEREF(elem);
        key_scope element_scope(ctx->keys, "element");
        if (!expect_array(elem, ctx)) {
            return;
        }
        zend_long level = 0;
        zend_long type = 0;
        if (!read_member_integer(elem, "level", true, INT32_MIN, INT32_MAX, &level, ctx) ||
            !read_member_integer(elem, "type", true, INT32_MIN, INT32_MAX, &type, ctx)) {
            return;
        }
        cmsg_plan item{member(elem, "data"),
                       get_ancillary_reg_entry(static_cast<int>(level), static_cast<int>(type)),
                       static_cast<int>(level), static_cast<int>(type), 0};
        if (!item.entry) {
            do_from_zval_err(ctx, "cmsghdr with level %d and type %d not supported", item.level, item.type);
            return;
        }
        if (!item.data) {
            do_from_zval_err(ctx, "%s", "The key 'data' is required");
            return;
        }
        key_scope data_scope(ctx->keys, "data");
        // An entry whose data varies in length brings a calc_space_fn; otherwise fixed_size
        // applies. A sizer that fails, as calculate_scm_rights_space does on an empty array,
        // returns 0 and sets the error, so the flag is tested and not the size.
        item.data_len =
            item.entry->calc_space_fn ? item.entry->calc_space_fn(item.data, ctx) : item.entry->fixed_size;
        if (ctx->err.has_error) {
            return;
        }
        // data_len is tested alone first, so that neither CMSG_SPACE nor the sum can wrap round on
        // a huge value.
        if (item.data_len > static_cast<size_t>(max_controllen) ||
            total + CMSG_SPACE(item.data_len) > static_cast<size_t>(max_controllen)) {
            do_from_zval_err(ctx, "%s", "the control data is too large");
            return;
        }
        // CMSG_SPACE adds the header and the trailing padding. On 64-bit Linux, with a 16-byte
        // header, one int takes 24 bytes, so two such messages bring total to 48.
        total += CMSG_SPACE(item.data_len);
        plan.push_back(item);
    }
    ZEND_HASH_FOREACH_END();
    // Without messages msg_control stays null and msg_controllen 0.
    if (plan.empty()) {
        return;
    }
    char *buffer = static_cast<char *>(accounted_ecalloc(total, ctx));
    size_t offset = 0;
    for (const cmsg_plan &item : plan) {
        auto *cmsg = reinterpret_cast<cmsghdr *>(buffer + offset);
        cmsg->cmsg_level = item.level;
        cmsg->cmsg_type = item.type;
        // cmsg_len leaves out the trailing padding: with a 16-byte header one int gives 20, while
        // offset moves on by 24 to keep the next header aligned.
        cmsg->cmsg_len = CMSG_LEN(item.data_len);
        key_scope data_scope(ctx->keys, "data");
        item.entry->from_zval_fn(item.data, reinterpret_cast<char *>(CMSG_DATA(cmsg)), ctx);
        if (ctx->err.has_error) {
            return;
        }
        offset += CMSG_SPACE(item.data_len);
    }
    // Set only once the writers have all succeeded, so msg does not refer to a half-filled buffer.
    msg->msg_control = buffer;
    msg->msg_controllen = total;
}

// For the two IP families the fields are read only if len covers the whole structure. A shorter
// address, or one of an unknown family, yields just the family number.
void add_sockaddr(zval *out, const sockaddr *sa, socklen_t len)
{
    array_init(out);
    char text[INET6_ADDRSTRLEN];
    if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        auto *sin = reinterpret_cast<const sockaddr_in *>(sa);
        add_assoc_string(out, "addr", inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)));
        add_assoc_long(out, "port", ntohs(sin->sin_port));
    } else if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        add_assoc_string(out, "addr", inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text)));
        add_assoc_long(out, "port", ntohs(sin6->sin6_port));
        add_assoc_long(out, "flowinfo", ntohl(sin6->sin6_flowinfo));
        add_assoc_long(out, "scope_id", sin6->sin6_scope_id);
    } else if (sa->sa_family == AF_UNIX) {
        auto *sun = reinterpret_cast<const sockaddr_un *>(sa);
        // An unnamed peer reports no more than the family, which gives an empty path.
        size_t path_len = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
        path_len = std::min(path_len, sizeof(sun->sun_path));
        // An ordinary path ends at its terminator: 7 reported bytes for /tmp/s become 6. An
        // abstract name begins with a zero byte and keeps its full reported length, including any
        // zero bytes inside it.
        if (path_len > 0 && sun->sun_path[0] != '\0') {
            path_len = strnlen(sun->sun_path, path_len);
        }
        add_assoc_stringl(out, "path", sun->sun_path, path_len);
    } else {
        add_assoc_long(out, "family", sa->sa_family);
    }
}

// Descriptors that arrived with a message the script will never see are closed, so a
// failed conversion does not leak them into the process.
void close_received_fds(const msghdr *msg, const cmsghdr *from)
{
    // read_control passes the first message it has not converted, as earlier ones are script
    // values by then. A null from closes nothing.
    for (const cmsghdr *cmsg = from; cmsg;
         cmsg = CMSG_NXTHDR(const_cast<msghdr *>(msg), const_cast<cmsghdr *>(cmsg))) {
        const char *end = static_cast<const char *>(msg->msg_control) + msg->msg_controllen;
        // A length below the header size or past the end of the buffer means that the chain cannot
        // be followed further.
        if (cmsg->cmsg_len < CMSG_LEN(0) || reinterpret_cast<const char *>(cmsg) + cmsg->cmsg_len > end) {
            break;
        }
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
            // With a 16-byte header a cmsg_len of 28 leaves 12 bytes, which is three descriptors.
            size_t n = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; i++) {
                int fd;
                memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
                close(fd);
            }
        }
    }
}

// Appends one array of level, type and data per message. out becomes an array before anything can
// fail, so the caller can attach it to the result in either case and have it freed from there.
void read_control(const msghdr *msg, zval *out, res_context *ctx)
{
    key_scope scope(ctx->keys, "control");
    array_init(out);
    // With no room for even one header the result is an empty array, not null.
    if (!msg->msg_control || msg->msg_controllen < sizeof(cmsghdr)) {
        return;
    }
    const char *end = static_cast<const char *>(msg->msg_control) + msg->msg_controllen;
    for (const cmsghdr *cmsg = CMSG_FIRSTHDR(const_cast<msghdr *>(msg)); cmsg;
         cmsg = CMSG_NXTHDR(const_cast<msghdr *>(msg), const_cast<cmsghdr *>(cmsg))) {
        key_scope element_scope(ctx->keys, "element");
        if (cmsg->cmsg_len < CMSG_LEN(0) || reinterpret_cast<const char *>(cmsg) + cmsg->cmsg_len > end) {
            do_to_zval_err(ctx, "%s", "the control message does not fit the control buffer");
            return;
        }
        ancillary_reg_entry *entry = get_ancillary_reg_entry(cmsg->cmsg_level, cmsg->cmsg_type);
        size_t data_len = cmsg->cmsg_len - CMSG_LEN(0);
        if (!entry) {
            do_to_zval_err(ctx, "cmsghdr with level %d and type %d not supported", cmsg->cmsg_level,
                           cmsg->cmsg_type);
            // This message and those after it will not reach the script, so closing starts with
            // the current one.
            close_received_fds(msg, cmsg);
            return;
        }
        // Readers such as to_zval_read_int copy a fixed number of bytes without looking at the
        // length, so short data has to stop here. Longer data is let through, which descriptor
        // arrays need.
        if (data_len < entry->fixed_size) {
            do_to_zval_err(ctx, "the cmsghdr data is too short (%zu bytes, %u expected)", data_len,
                           static_cast<unsigned>(entry->fixed_size));
            close_received_fds(msg, cmsg);
            return;
        }
        zval elem;
        array_init(&elem);
        add_assoc_long(&elem, "level", cmsg->cmsg_level);
        add_assoc_long(&elem, "type", cmsg->cmsg_type);
        zval data;
        ZVAL_UNDEF(&data);
        // Must be set before the reader runs: to_zval_read_fd_array works out its number of
        // descriptors from it.
        ctx->cmsg_data_len = data_len;
        {
            key_scope data_scope(ctx->keys, "data");
            entry->to_zval_fn(reinterpret_cast<const char *>(CMSG_DATA(cmsg)), &data, ctx);
        }
        // A reader that stored nothing leaves the value undefined, and an undefined value must not
        // get into an array.
        if (Z_TYPE(data) == IS_UNDEF) {
            ZVAL_NULL(&data);
        }
        // data moves into elem and elem into out before the error is tested, so the early return
        // leaves nothing without an owner.
        add_assoc_zval(&elem, "data", &data);
        add_next_index_zval(out, &elem);
        if (ctx->err.has_error) {
            // The current message has been through its reader already, so closing begins with the
            // next one.
            close_received_fds(msg, CMSG_NXTHDR(const_cast<msghdr *>(msg), const_cast<cmsghdr *>(cmsg)));
            return;
        }
    }
}

// key_size counts the terminating zero, so "recvmsg_ret" is looked up with 12. The list ends at a
// null key, and a null list finds nothing. The value comes back untyped, so caller and reader must
// agree on what it points to.
const void *find_param(res_context *ctx, const char *key)
{
    size_t key_size = strlen(key) + 1;
    for (const key_value *kv = ctx->params; kv && kv->key; kv++) {
        if (kv->key_size == key_size && !memcmp(kv->key, key, key_size)) {
            return kv->value;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// Returns the structure filled by writer, or null. The structure is itself the first block on the
// list, so one allocations_dispose frees it with the blocks it points to; that must wait until the
// system call is done. *err is written only on failure, when the list is already gone and
// *allocations is null.
void *from_zval_run_conversions(const zval *container, php_socket *sock, from_zval_write_field *writer,
                                size_t struct_size, const char *top_name, zend_llist **allocations,
                                struct err_s *err)
{
    auto *list = static_cast<zend_llist *>(emalloc(sizeof(zend_llist)));
    zend_llist_init(list, sizeof(void *), free_allocation, 0);
    ser_context ctx{};
    ctx.allocations = list;
    ctx.sock = sock;
    ctx.keys.push_back(top_name);
    char *structure = static_cast<char *>(accounted_ecalloc(struct_size, &ctx));
    writer(container, structure, &ctx);
    if (ctx.err.has_error) {
        zend_llist_destroy(list);
        efree(list);
        *allocations = nullptr;
        *err = ctx.err;
        return nullptr;
    }
    *allocations = list;
    return structure;
}

// Returns zv in either case; failure shows as an undefined zv and a filled *err. A partly built
// value is destroyed here, which is why readers attach their parts to it before they return on an
// error.
zval *to_zval_run_conversions(const char *structure, to_zval_read_field *reader, const char *top_name,
                              const struct key_value *key_value_pairs, struct err_s *err, zval *zv)
{
    res_context ctx{};
    ctx.params = key_value_pairs;
    ctx.keys.push_back(top_name);
    // Gives zval_ptr_dtor a valid value to work on should the reader fail before storing one.
    ZVAL_NULL(zv);
    reader(structure, zv, &ctx);
    if (ctx.err.has_error) {
        zval_ptr_dtor(zv);
        ZVAL_UNDEF(zv);
        *err = ctx.err;
    }
    return zv;
}

// Resets the caller's pointer, so a second call does nothing, and neither does a call after a
// failed conversion.
void allocations_dispose(zend_llist **allocations)
{
    if (*allocations) {
        zend_llist_destroy(*allocations);
        efree(*allocations);
        *allocations = nullptr;
    }
}

// Raises the stored message as a PHP error of its level and then frees it. Clearing msg keeps a
// repeated call quiet, while has_error stays as it was.
void err_msg_dispose(struct err_s *err)
{
    if (err->msg) {
        php_error_docref(nullptr, err->level, "%s", err->msg);
        if (err->should_free) {
            efree(err->msg);
        }
        err->msg = nullptr;
    }
}

// The structure starts zeroed, so an absent key leaves its fields null or 0. A step runs only if
// the ones before it raised no error, because a single error discards the whole structure.
void from_zval_write_msghdr_send(const zval *container, char *field, ser_context *ctx)
{
    auto *msg = reinterpret_cast<msghdr *>(field);
    if (!expect_array(container, ctx)) {
        return;
    }
    const zval *value;
    if ((value = member(container, "name"))) {
        write_sockaddr(value, msg, ctx);
    }
    if (!ctx->err.has_error && (value = member(container, "iov"))) {
        write_iov(value, msg, ctx);
    }
    if (!ctx->err.has_error && (value = member(container, "control"))) {
        write_control(value, msg, ctx);
    }
    zend_long flags = 0;
    if (!ctx->err.has_error &&
        read_member_integer(container, "flags", false, INT32_MIN, INT32_MAX, &flags, ctx)) {
        msg->msg_flags = static_cast<int>(flags);
    }
}

// Prepares empty buffers for recvmsg to fill. Even false under name asks for the sender; only null
// counts as absent.
void from_zval_write_msghdr_recv(const zval *container, char *field, ser_context *ctx)
{
    auto *msg = reinterpret_cast<msghdr *>(field);
    if (!expect_array(container, ctx)) {
        return;
    }
    if (member(container, "name")) {
        // sockaddr_storage has room for an address of any family, so the socket's own need not be
        // consulted.
        msg->msg_name = accounted_ecalloc(sizeof(sockaddr_storage), ctx);
        msg->msg_namelen = sizeof(sockaddr_storage);
    }
    zend_long size = 0;
    if (!read_member_integer(container, "buffer_size", true, 1, max_buffer_size, &size, ctx)) {
        return;
    }
    auto *vec = static_cast<iovec *>(accounted_ecalloc(sizeof(iovec), ctx));
    vec->iov_base = accounted_ecalloc(static_cast<size_t>(size), ctx);
    vec->iov_len = static_cast<size_t>(size);
    msg->msg_iov = vec;
    msg->msg_iovlen = 1;
    zend_long controllen = 0;
    // 0 means the same as leaving the key out: no control buffer. The size includes headers and
    // padding, so room for one int is CMSG_SPACE(sizeof(int)) and not 4.
    if (read_member_integer(container, "controllen", false, 0, max_controllen, &controllen, ctx) &&
        controllen > 0) {
        msg->msg_control = accounted_ecalloc(static_cast<size_t>(controllen), ctx);
        msg->msg_controllen = static_cast<size_t>(controllen);
    }
}

// Needs recvmsg_ret in params, pointing to the ssize_t of a successful recvmsg, since msghdr does
// not record how many bytes came in. part is reused without being freed, because add_assoc_zval
// takes over its value each time.
void to_zval_read_msghdr(const char *data, zval *zv, res_context *ctx)
{
    auto *msg = reinterpret_cast<const msghdr *>(data);
    auto *received = static_cast<const ssize_t *>(find_param(ctx, "recvmsg_ret"));
    array_init(zv);
    if (!received) {
        do_to_zval_err(ctx, "%s", "recvmsg_ret not found in params");
        close_received_fds(msg, CMSG_FIRSTHDR(const_cast<msghdr *>(msg)));
        return;
    }
    zval part;
    // recvmsg reports a zero length when there is no sender address, for example on a connected
    // stream; name is then null.
    if (msg->msg_name && msg->msg_namelen >= sizeof(sa_family_t)) {
        add_sockaddr(&part, static_cast<const sockaddr *>(msg->msg_name), msg->msg_namelen);
    } else {
        ZVAL_NULL(&part);
    }
    add_assoc_zval(zv, "name", &part);
    read_control(msg, &part, ctx);
    // Attached before the error is tested, so that a partial array is freed together with zv.
    add_assoc_zval(zv, "control", &part);
    if (ctx->err.has_error) {
        return;
    }
    array_init(&part);
    size_t remaining = static_cast<size_t>(*received);
    // Deals the byte count out over the buffers in order: 5 bytes received into lengths 3 and 4
    // give strings of 3 and 2. The minimum also caps a count larger than the buffers, which
    // recvmsg can return for a cut datagram under MSG_TRUNC.
    for (size_t i = 0; i < msg->msg_iovlen; i++) {
        size_t take = std::min(remaining, msg->msg_iov[i].iov_len);
        add_next_index_stringl(&part, static_cast<const char *>(msg->msg_iov[i].iov_base), take);
        remaining -= take;
    }
    add_assoc_zval(zv, "iov", &part);
    add_assoc_long(zv, "flags", msg->msg_flags);
}

// Both addr and ifindex are required. php_set_inet6_addr takes a whole sockaddr_in6, so a local
// one receives the result and only the address is copied into field.
void from_zval_write_in6_pktinfo(const zval *container, char *field, ser_context *ctx)
{
    auto *info = reinterpret_cast<in6_pktinfo *>(field);
    if (!expect_array(container, ctx)) {
        return;
    }
    std::string text = read_addr_text(container, ctx);
    if (ctx->err.has_error) {
        return;
    }
    sockaddr_in6 sin6{};
    {
        // Pushed again because read_addr_text has popped its own; a failed lookup then names addr
        // in its path.
        key_scope scope(ctx->keys, "addr");
        if (!php_set_inet6_addr(&sin6, text.data(), ctx->sock)) {
            do_from_zval_err(ctx, "could not resolve address '%s' to get an AF_INET6 address", text.c_str());
            return;
        }
    }
    info->ipi6_addr = sin6.sin6_addr;
    zend_long ifindex = 0;
    if (read_member_integer(container, "ifindex", true, 0, uint32_limit, &ifindex, ctx)) {
        info->ipi6_ifindex = static_cast<unsigned>(ifindex);
    }
}

// Copied into a local first, since data is a bare char pointer with no promise of alignment. The
// length check is left to read_control.
void to_zval_read_in6_pktinfo(const char *data, zval *zv, res_context *ctx)
{
    in6_pktinfo info;
    memcpy(&info, data, sizeof(info));
    char text[INET6_ADDRSTRLEN];
    array_init(zv);
    add_assoc_string(zv, "addr", inet_ntop(AF_INET6, &info.ipi6_addr, text, sizeof(text)));
    add_assoc_long(zv, "ifindex", info.ipi6_ifindex);
}

// A refused value leaves field untouched and the error set.
void from_zval_write_int(const zval *value, char *field, ser_context *ctx)
{
    zend_long lval = 0;
    if (read_integer(value, INT_MIN, INT_MAX, &lval, ctx)) {
        int ival = static_cast<int>(lval);
        memcpy(field, &ival, sizeof(ival));
    }
}

void to_zval_read_int(const char *data, zval *zv, res_context *ctx)
{
    int ival;
    memcpy(&ival, data, sizeof(ival));
    ZVAL_LONG(zv, ival);
}

// The three keys are read in turn up to the first error, and field is written in one go only if
// all of them are valid. pid may be negative; uid and gid reach up to uint32_limit.
void from_zval_write_ucred(const zval *container, char *field, ser_context *ctx)
{
    if (!expect_array(container, ctx)) {
        return;
    }
    ucred cred{};
    zend_long pid = 0;
    zend_long uid = 0;
    zend_long gid = 0;
    if (read_member_integer(container, "pid", true, INT32_MIN, INT32_MAX, &pid, ctx) &&
        read_member_integer(container, "uid", true, 0, uint32_limit, &uid, ctx) &&
        read_member_integer(container, "gid", true, 0, uint32_limit, &gid, ctx)) {
        cred.pid = static_cast<pid_t>(pid);
        cred.uid = static_cast<uid_t>(uid);
        cred.gid = static_cast<gid_t>(gid);
        memcpy(field, &cred, sizeof(cred));
    }
}

void to_zval_read_ucred(const char *data, zval *zv, res_context *ctx)
{
    ucred cred;
    memcpy(&cred, data, sizeof(cred));
    array_init(zv);
    add_assoc_long(zv, "pid", cred.pid);
    add_assoc_long(zv, "uid", cred.uid);
    add_assoc_long(zv, "gid", cred.gid);
}

// Counts data bytes only, so three sockets take 12 with a 4-byte int; write_control adds the
// header. from_zval_write_fd_array does not check the type of the value again and depends on this
// having run first.
size_t calculate_scm_rights_space(const zval *value, ser_context *ctx)
{
    if (Z_TYPE_P(value) != IS_ARRAY) {
        do_from_zval_err(ctx, "%s", "expected an array here");
        return 0;
    }
    uint32_t count = zend_hash_num_elements(Z_ARRVAL_P(value));
    if (count == 0) {
        do_from_zval_err(ctx, "%s", "expected at least one element in this array");
        return 0;
    }
    return count * sizeof(int);
}

void from_zval_write_fd_array(const zval *value, char *field, ser_context *ctx)
{
    // The space was sized from this same array: exactly one int per element.
    size_t i = 0;
    zval *elem;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(value), elem)
    {
        ZVAL_DEREF(elem);
        // With no type name given, zend_fetch_resource returns null without a warning of its own,
        // so the script sees only the error raised below.
        php_socket *sock = Z_TYPE_P(elem) == IS_RESOURCE ? static_cast<php_socket *>(zend_fetch_resource(
                                                               Z_RES_P(elem), nullptr, php_sockets_le_socket))
                                                         : nullptr;
        if (!sock) {
            do_from_zval_err(ctx, "%s", "the element is not a valid Socket resource");
            return;
        }
        // Only the number is written. The kernel makes the duplicate for the receiver, and the
        // script's socket keeps its own descriptor.
        memcpy(field + i * sizeof(int), &sock->bsd_socket, sizeof(int));
        i++;
    }
    ZEND_HASH_FOREACH_END();
}

void to_zval_read_fd_array(const char *data, zval *zv, res_context *ctx)
{
    // 8 bytes of data make two descriptors with a 4-byte int; an incomplete int at the end is
    // ignored.
    size_t count = ctx->cmsg_data_len / sizeof(int);
    array_init(zv);
    for (size_t i = 0; i < count; i++) {
        int fd;
        memcpy(&fd, data + i * sizeof(int), sizeof(int));
        sockaddr_storage ss{};
        socklen_t ss_len = sizeof(ss);
        // The message does not carry the family, so the descriptor itself is asked. getsockname
        // fails for anything that is not a socket, such as a file or a pipe, and the family is
        // then AF_UNSPEC.
        int family =
            getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &ss_len) == 0 ? ss.ss_family : AF_UNSPEC;
        zval res;
        // From here on the descriptor is the resource's concern: on a later error read_control
        // closes only those in the messages that follow.
        ZVAL_RES(&res, php_sockets_wrap_descriptor(fd, family));
        add_next_index_zval(zv, &res);
    }
}

} // extern "C"
