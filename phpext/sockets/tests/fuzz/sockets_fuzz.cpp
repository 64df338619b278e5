// The sockets extension's message and address units, driven from the input as scripts and the
// extension's callers drive them, in a private network namespace with its own hosts file:
// - host texts into socket addresses, checked against inet_aton, inet_pton and the resolver
//   asked directly, and the scope text against the engine's integer rule and the interface
//   table;
// - socket_sendmsg with control messages built from the input, over a UNIX datagram pair and
//   UDP on ::1, and socket_recvmsg with a control room from the input: the target first peeks
//   at the same message with the same room and walks the control data itself, and the array the
//   extension builds must hold exactly that (same descriptors, credentials, packet information),
//   or false when the data cannot be converted, with no descriptor left open;
// - socket_cmsg_space against the sizes of the kinds it knows.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_harness.h"
#include "php_sockets.h"
#include "testkit/fuzz_check.h"

using harness::Script;
using harness::Value;

namespace
{

Script *script;

using inet_fn = int (*)(struct sockaddr_in *, char *, php_socket *);
using inet6_fn = int (*)(struct sockaddr_in6 *, char *, php_socket *);
using inet46_fn = int (*)(struct sockaddr *, socklen_t *, char *, php_socket *);
inet_fn set_inet_addr;
inet6_fn set_inet6_addr;
inet46_fn set_inet46_addr;

const char hosts_text[] = "127.0.0.1 localhost\n"
                          "127.0.0.2 v4only.test\n"
                          "fd00::5 v6only.test\n"
                          "10.1.2.3 both.test\n"
                          "fd00::7 both.test\n";

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string text(size_t most)
    {
        size_t n = byte() % (most + 1);
        std::string s;
        for (size_t i = 0; i < n && at < size; i++)
            s += static_cast<char>(data[at++]);
        return s;
    }
};

bool has_warning(const std::vector<harness::Diagnostic> &diagnostics, const std::string &text)
{
    for (const auto &d : diagnostics)
        if (d.type == E_WARNING && d.message.find(text) != std::string::npos) return true;
    return false;
}

size_t open_descriptors()
{
    size_t n = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir))
        n++;
    closedir(dir);
    return n;
}

// ---- Address texts ----

// The engine's integer test without errors allowed: leading blanks, a sign, digits, nothing
// after, and a value that fits a script integer.
bool engine_integer(const std::string &text, zend_long &value)
{
    size_t i = 0;
    while (i < text.size() && strchr(" \t\n\r\v\f", text[i]) && text[i] != '\0')
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    // The magnitude in 64 bits, which hold ZEND_LONG_MAX + 1 on every word size.
    const uint64_t limit = static_cast<uint64_t>(ZEND_LONG_MAX) + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (magnitude > limit) return false;
    }
    value = negative ? static_cast<zend_long>(-static_cast<int64_t>(magnitude - 1) - 1)
                     : static_cast<zend_long>(magnitude);
    return true;
}

struct v4_answer {
    bool ok;
    in_addr addr;
};

v4_answer expect_v4(const std::string &text)
{
    in_addr a{};
    if (inet_aton(text.c_str(), &a)) return {true, a};
    if (text.size() > 255) return {false, {}};
    hostent *h = gethostbyname(text.c_str());
    if (!h || h->h_addrtype != AF_INET) return {false, {}};
    memcpy(&a, h->h_addr_list[0], sizeof a);
    return {true, a};
}

struct v6_answer {
    bool ok;
    in6_addr addr;
    uint32_t scope;
};

v6_answer expect_v6(const std::string &text)
{
    v6_answer want{false, {}, 0};
    if (inet_pton(AF_INET6, text.c_str(), &want.addr) <= 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
        addrinfo *res = nullptr;
        if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0 || !res) return want;
        bool v6 = res->ai_family == AF_INET6 && res->ai_addrlen == sizeof(sockaddr_in6);
        if (v6) want.addr = reinterpret_cast<sockaddr_in6 *>(res->ai_addr)->sin6_addr;
        freeaddrinfo(res);
        if (!v6) return want;
    }
    want.ok = true;
    size_t percent = text.find('%');
    if (percent != std::string::npos) {
        std::string scope = text.substr(percent + 1);
        zend_long n;
        if (engine_integer(scope, n))
            want.scope = n > 0 ? static_cast<uint32_t>(n) : 0;
        else
            want.scope = if_nametoindex(scope.c_str());
    }
    return want;
}

void check_address(const std::string &raw, int family)
{
    std::string text = raw.c_str(); // a script's text reaches the units as a C string
    php_socket sock{-1, family, 0, 1};
    std::vector<char> arg(text.begin(), text.end());
    arg.push_back('\0');
    script->take_diagnostics();
    Value before = script->call("socket_last_error");

    sockaddr_storage ss;
    memset(&ss, 0xA5, sizeof ss);
    socklen_t len = 12345;
    int ok = set_inet46_addr(reinterpret_cast<sockaddr *>(&ss), &len, arg.data(), &sock);
    auto diagnostics = script->take_diagnostics();
    if (family == AF_INET) {
        v4_answer want = expect_v4(text);
        FUZZ_CHECK(ok == want.ok);
        if (ok) {
            auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
            FUZZ_CHECK(len == sizeof(sockaddr_in) && sin->sin_family == AF_INET && sin->sin_port == 0);
            FUZZ_CHECK(sin->sin_addr.s_addr == want.addr.s_addr);
            FUZZ_CHECK(diagnostics.empty());
        }
        // The unit alone fills the address only.
        sockaddr_in direct{};
        direct.sin_port = 777;
        std::vector<char> again(arg);
        FUZZ_CHECK(set_inet_addr(&direct, again.data(), &sock) == want.ok);
        FUZZ_CHECK(direct.sin_port == 777 && direct.sin_family == 0);
        if (want.ok) FUZZ_CHECK(direct.sin_addr.s_addr == want.addr.s_addr);
    } else if (family == AF_INET6) {
        v6_answer want = expect_v6(text);
        FUZZ_CHECK(ok == want.ok);
        if (ok) {
            auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            FUZZ_CHECK(len == sizeof(sockaddr_in6) && sin6->sin6_family == AF_INET6 && sin6->sin6_port == 0);
            FUZZ_CHECK(memcmp(&sin6->sin6_addr, &want.addr, sizeof want.addr) == 0);
            FUZZ_CHECK(sin6->sin6_scope_id == want.scope);
            FUZZ_CHECK(sin6->sin6_flowinfo == 0);
        }
        sockaddr_in6 direct{};
        direct.sin6_port = 777;
        std::vector<char> again(arg);
        FUZZ_CHECK(set_inet6_addr(&direct, again.data(), &sock) == want.ok);
        FUZZ_CHECK(direct.sin6_port == 777 && direct.sin6_family == 0);
        script->take_diagnostics();
    } else {
        FUZZ_CHECK(ok == 0);
        FUZZ_CHECK(
            has_warning(diagnostics, "IP address used in the context of an unexpected type of socket"));
    }
    if (!ok) {
        // A failed fill leaves the caller's storage alone.
        sockaddr_storage untouched;
        memset(&untouched, 0xA5, sizeof untouched);
        FUZZ_CHECK(memcmp(&ss, &untouched, sizeof ss) == 0 && len == 12345);
        if (family != AF_UNIX && has_warning(diagnostics, "Host lookup failed [")) {
            // A lookup failure is kept in the record and the extension, below -10000.
            FUZZ_CHECK(sock.error < -10000);
            FUZZ_CHECK(script->call("socket_last_error").as_long() == sock.error);
        } else {
            FUZZ_CHECK(!diagnostics.empty());
            FUZZ_CHECK(sock.error == 0);
            FUZZ_CHECK(script->call("socket_last_error").as_long() == before.as_long());
        }
    }
}

// ---- Control messages ----

struct cmsg_seen {
    int level, type;
    std::string data;
};

struct peeked {
    ssize_t n;
    int error;
    std::string bytes;
    int flags;
    std::vector<cmsg_seen> control;
    bool walk_fails; // a message that does not fit, or a kind the extension cannot convert
    std::vector<int> fds;
};

// The control data walked by offsets, each header checked against the room before it is read.
void walk(const char *buffer, size_t length, peeked &p)
{
    size_t off = 0;
    while (off + sizeof(cmsghdr) <= length) {
        cmsghdr h;
        memcpy(&h, buffer + off, sizeof h);
        if (h.cmsg_len < CMSG_LEN(0) || h.cmsg_len > length - off) {
            p.walk_fails = true;
            return;
        }
        size_t data_len = h.cmsg_len - CMSG_LEN(0);
        std::string data(buffer + off + CMSG_LEN(0), data_len);
        if (h.cmsg_level == SOL_SOCKET && h.cmsg_type == SCM_RIGHTS) {
            for (size_t i = 0; i + sizeof(int) <= data_len; i += sizeof(int)) {
                int fd;
                memcpy(&fd, data.data() + i, sizeof fd);
                p.fds.push_back(fd);
            }
        }
        size_t fixed = 0;
        bool known = true;
        if (h.cmsg_level == SOL_SOCKET && h.cmsg_type == SCM_CREDENTIALS)
            fixed = sizeof(ucred);
        else if (h.cmsg_level == IPPROTO_IPV6 && h.cmsg_type == IPV6_PKTINFO)
            fixed = sizeof(in6_pktinfo);
        else if (h.cmsg_level == IPPROTO_IPV6 && (h.cmsg_type == IPV6_HOPLIMIT || h.cmsg_type == IPV6_TCLASS))
            fixed = sizeof(int);
        else if (!(h.cmsg_level == SOL_SOCKET && h.cmsg_type == SCM_RIGHTS))
            known = false;
        if (!known || data_len < fixed) p.walk_fails = true;
        p.control.push_back({h.cmsg_level, h.cmsg_type, data});
        off += CMSG_ALIGN(h.cmsg_len);
    }
}

peeked peek(int fd, size_t buffer_size, size_t controllen)
{
    peeked p{};
    std::string buffer(buffer_size, '\0');
    std::vector<char> control(controllen + 1);
    iovec iov{buffer.data(), buffer_size};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = controllen ? control.data() : nullptr;
    m.msg_controllen = controllen;
    p.n = recvmsg(fd, &m, MSG_PEEK | MSG_DONTWAIT);
    p.error = p.n < 0 ? errno : 0;
    if (p.n < 0) return p;
    p.bytes =
        buffer.substr(0, static_cast<size_t>(p.n) < buffer_size ? static_cast<size_t>(p.n) : buffer_size);
    p.flags = m.msg_flags;
    walk(control.data(), m.msg_control ? m.msg_controllen : 0, p);
    return p;
}

bool same_file(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int fd_of(const Value &resource)
{
    FUZZ_CHECK(resource.type() == IS_RESOURCE);
    return static_cast<php_socket *>(Z_RES_P(resource.zv())->ptr)->bsd_socket;
}

template <typename T> T data_as(const cmsg_seen &c)
{
    T value;
    memcpy(&value, c.data.data(), sizeof value);
    return value;
}

void check_received(const Value &msg, const peeked &p, size_t peek_fd_start)
{
    if (p.walk_fails) {
        FUZZ_CHECK(msg.type() == IS_FALSE);
        return;
    }
    FUZZ_CHECK(msg.type() == IS_ARRAY);
    FUZZ_CHECK(msg["flags"].as_long() == p.flags);
    Value iov = msg["iov"];
    FUZZ_CHECK(iov.size() == 1 && iov[0].as_string() == p.bytes);
    Value control = msg["control"];
    FUZZ_CHECK(control.type() == IS_ARRAY && control.size() == p.control.size());
    size_t fd_at = peek_fd_start;
    for (size_t i = 0; i < p.control.size(); i++) {
        const cmsg_seen &c = p.control[i];
        Value element = control[static_cast<long>(i)];
        FUZZ_CHECK(element["level"].as_long() == c.level && element["type"].as_long() == c.type);
        Value data = element["data"];
        if (c.level == SOL_SOCKET && c.type == SCM_RIGHTS) {
            size_t count = c.data.size() / sizeof(int);
            FUZZ_CHECK(data.size() == count);
            for (size_t k = 0; k < count; k++)
                FUZZ_CHECK(same_file(fd_of(data[static_cast<long>(k)]), p.fds[fd_at++]));
        } else if (c.level == SOL_SOCKET) {
            ucred cred = data_as<ucred>(c);
            FUZZ_CHECK(data["pid"].as_long() == cred.pid &&
                       static_cast<uid_t>(data["uid"].as_long()) == cred.uid &&
                       static_cast<gid_t>(data["gid"].as_long()) == cred.gid);
        } else if (c.type == IPV6_PKTINFO) {
            in6_pktinfo info = data_as<in6_pktinfo>(c);
            char text[INET6_ADDRSTRLEN];
            FUZZ_CHECK(data["addr"].as_string() == inet_ntop(AF_INET6, &info.ipi6_addr, text, sizeof text));
            FUZZ_CHECK(data["ifindex"].as_long() == static_cast<zend_long>(info.ipi6_ifindex));
        } else {
            FUZZ_CHECK(data.as_long() == data_as<int>(c));
        }
    }
}

const char *const pktinfo_texts[] = {"::1",     "::",          "fe80::1%1",   "::ffff:127.0.0.1",
                                     "fd00::5", "v6only.test", "nothing.test"};

// One control element from the input; `valid` is cleared for one the conversion must refuse.
Value control_element(Reader &in, std::vector<Value> &sockets, bool &valid)
{
    uint8_t kind = in.byte();
    uint8_t arg = in.byte();
    static const int ints[] = {-1, 0, 1, 64, 255, 256, 2147483647, 7};
    switch (kind % 10) {
    case 0:
    case 1: {
        size_t count = 1 + arg % 4;
        Value list = Value::list({});
        for (size_t i = 0; i < count; i++)
            script->set_dim(list, Value(), sockets[(arg / 4 + i) % sockets.size()]);
        return Value::map({{"level", SOL_SOCKET}, {"type", SCM_RIGHTS}, {"data", list}});
    }
    case 2:
        valid = false;
        return Value::map({{"level", SOL_SOCKET},
                           {"type", SCM_RIGHTS},
                           {"data", arg & 1 ? Value::list({}) : Value::list({Value(5)})}});
    case 3: {
        static const long pids[] = {-1, 0, 1};
        static const long ids[] = {0, 1000, 65534};
        long pid = arg % 4 == 3 ? static_cast<long>(getpid()) : pids[arg % 4];
        if (pid == -1) pid = getpid();
        return Value::map(
            {{"level", SOL_SOCKET},
             {"type", SCM_CREDENTIALS},
             {"data",
              Value::map({{"pid", pid}, {"uid", ids[(arg >> 2) % 3]}, {"gid", ids[(arg >> 4) % 3]}})}});
    }
    case 4:
        valid = false;
        return Value::map({{"level", SOL_SOCKET},
                           {"type", SCM_CREDENTIALS},
                           {"data", Value::map({{"pid", 1}, {"uid", 0}})}});
    case 5:
        valid = false;
        return Value::map({{"level", arg & 1 ? SOL_SOCKET : IPPROTO_IPV6}, {"type", 99}, {"data", 0}});
    case 6:
        return Value::map({{"level", IPPROTO_IPV6}, {"type", IPV6_HOPLIMIT}, {"data", ints[arg % 8]}});
    case 7:
        return Value::map({{"level", IPPROTO_IPV6}, {"type", IPV6_TCLASS}, {"data", ints[arg % 8]}});
    default: {
        std::string text = arg < 224 ? pktinfo_texts[arg % 7] : in.text(48);
        text = text.c_str();
        if (!expect_v6(text).ok) valid = false;
        static const long ifindexes[] = {0, 1, 7, -1};
        long ifindex = ifindexes[(arg >> 3) % 4];
        if (ifindex < 0) valid = false;
        return Value::map({{"level", IPPROTO_IPV6},
                           {"type", IPV6_PKTINFO},
                           {"data", Value::map({{"addr", text}, {"ifindex", ifindex}})}});
    }
    }
}

void check_messages(Reader &in, bool udp)
{
    uint8_t setup = in.byte();
    Value a, b;
    std::vector<Value> sockets;
    uint16_t port_b = 0;
    if (udp) {
        a = script->call("socket_create", {AF_INET6, SOCK_DGRAM, 0});
        b = script->call("socket_create", {AF_INET6, SOCK_DGRAM, 0});
        FUZZ_CHECK(script->call("socket_bind", {a, "::1", 0}).as_bool());
        FUZZ_CHECK(script->call("socket_bind", {b, "::1", 0}).as_bool());
        sockaddr_in6 sin6{};
        socklen_t len = sizeof sin6;
        getsockname(fd_of(b), reinterpret_cast<sockaddr *>(&sin6), &len);
        port_b = ntohs(sin6.sin6_port);
        static const int options[] = {IPV6_RECVPKTINFO, IPV6_RECVHOPLIMIT, IPV6_RECVTCLASS};
        for (int i = 0; i < 3; i++)
            if (setup & (1 << i))
                FUZZ_CHECK(script->call("socket_set_option", {b, IPPROTO_IPV6, options[i], 1}).as_bool());
    } else {
        Value fds = Value::ref(nullptr);
        FUZZ_CHECK(script->call("socket_create_pair", {AF_UNIX, SOCK_DGRAM, 0, fds}).as_bool());
        a = fds.deref()[0];
        b = fds.deref()[1];
        if (setup & 1)
            FUZZ_CHECK(script->call("socket_set_option", {b, SOL_SOCKET, SO_PASSCRED, 1}).as_bool());
    }
    sockets = {a, b};
    if (setup & 8) sockets.push_back(script->call("socket_create", {AF_INET, SOCK_STREAM, 0}));

    // The message: iov parts and control elements.
    Value iov = Value::list({});
    size_t parts = in.byte() % 4, total = 0;
    for (size_t i = 0; i < parts; i++) {
        std::string part = in.text(24);
        total += part.size();
        script->set_dim(iov, Value(), Value(part));
    }
    bool valid = true;
    Value control = Value::list({});
    size_t elements = in.byte() % 4;
    for (size_t i = 0; i < elements; i++)
        script->set_dim(control, Value(), control_element(in, sockets, valid));
    Value msg = udp ? Value::map({{"name", Value::map({{"addr", "::1"}, {"port", port_b}})},
                                  {"iov", iov},
                                  {"control", control}})
                    : Value::map({{"iov", iov}, {"control", control}});
    script->take_diagnostics();
    Value sent = script->call("socket_sendmsg", {a, msg, MSG_DONTWAIT});
    auto diagnostics = script->take_diagnostics();
    if (!valid) {
        FUZZ_CHECK(sent.type() == IS_FALSE && !diagnostics.empty());
    } else if (sent.type() == IS_FALSE) {
        // Refused by the system: both numbers hold its error, named in the warning.
        zend_long error = script->call("socket_last_error", {a}).as_long();
        FUZZ_CHECK(error > 0 && script->call("socket_last_error").as_long() == error);
        FUZZ_CHECK(error == EAGAIN ||
                   has_warning(diagnostics, "error in sendmsg [" + std::to_string(error) + "]"));
    } else {
        FUZZ_CHECK(sent.type() == IS_LONG && sent.as_long() == static_cast<zend_long>(total));
        FUZZ_CHECK(diagnostics.empty());
    }

    static const size_t buffer_sizes[] = {1, 3, 16, 100};
    static const size_t rooms[] = {0, 1, 8, 12, 15, 16, 20, 24, 28, 32, 36, 40, 48, 64, 100, 256};
    uint8_t recv_arg = in.byte();
    size_t buffer_size = buffer_sizes[recv_arg % 4];
    size_t room = rooms[(recv_arg >> 2) % 16];
    size_t fds_before_peek = open_descriptors();
    peeked p = peek(fd_of(b), buffer_size, room);
    Value in_msg = Value::ref(udp ? Value::map({{"name", Value::list({})},
                                                {"buffer_size", static_cast<long>(buffer_size)},
                                                {"controllen", static_cast<long>(room)}})
                                  : Value::map({{"buffer_size", static_cast<long>(buffer_size)},
                                                {"controllen", static_cast<long>(room)}}));
    Value got = script->call("socket_recvmsg", {b, in_msg, MSG_DONTWAIT});
    diagnostics = script->take_diagnostics();
    if (p.n < 0) {
        FUZZ_CHECK(got.type() == IS_FALSE);
        FUZZ_CHECK(has_warning(diagnostics, "error in recvmsg [" + std::to_string(p.error) + "]"));
        FUZZ_CHECK(script->call("socket_last_error").as_long() == p.error);
    } else {
        FUZZ_CHECK(got.type() == IS_LONG && got.as_long() == p.n);
        check_received(in_msg.deref(), p, 0);
        if (udp && !p.walk_fails) {
            Value name = in_msg.deref()["name"];
            sockaddr_in6 sin6{};
            socklen_t len = sizeof sin6;
            getsockname(fd_of(a), reinterpret_cast<sockaddr *>(&sin6), &len);
            FUZZ_CHECK(name["addr"].as_string() == "::1" && name["port"].as_long() == ntohs(sin6.sin6_port));
        }
    }
    for (int fd : p.fds)
        close(fd);
    // What the script did not keep is closed: received descriptors of a message that could not
    // be converted, and those of the array once it goes.
    in_msg = Value();
    FUZZ_CHECK(open_descriptors() == fds_before_peek);
}

// The IPv6 packet-information option set from a script array and read back.
void check_pktinfo_option(Reader &in)
{
    uint8_t arg = in.byte();
    std::string text = arg < 224 ? pktinfo_texts[arg % 7] : in.text(48);
    text = text.c_str();
    long ifindex = (arg >> 3) % 3;
    Value s = script->call("socket_create", {AF_INET6, SOCK_DGRAM, 0});
    script->take_diagnostics();
    Value set = script->call("socket_set_option", {s, IPPROTO_IPV6, IPV6_PKTINFO,
                                                   Value::map({{"addr", text}, {"ifindex", ifindex}})});
    auto diagnostics = script->take_diagnostics();
    v6_answer want = expect_v6(text);
    if (!want.ok) FUZZ_CHECK(set.type() == IS_FALSE);
    if (set.type() == IS_FALSE) {
        FUZZ_CHECK(!diagnostics.empty());
        return;
    }
    FUZZ_CHECK(set.as_bool() && diagnostics.empty());
    Value got = script->call("socket_get_option", {s, IPPROTO_IPV6, IPV6_PKTINFO});
    char buf[INET6_ADDRSTRLEN];
    diagnostics = script->take_diagnostics();
    if (got.type() == IS_FALSE) {
        // Linux keeps the option for sending but does not hand it back: the refusal is reported.
        zend_long error = script->call("socket_last_error", {s}).as_long();
        FUZZ_CHECK(error > 0 &&
                   has_warning(diagnostics, "unable to get socket option [" + std::to_string(error) + "]"));
        return;
    }
    FUZZ_CHECK(got.type() == IS_ARRAY);
    FUZZ_CHECK(got["addr"].as_string() == inet_ntop(AF_INET6, &want.addr, buf, sizeof buf));
    FUZZ_CHECK(got["ifindex"].as_long() == ifindex);
}

void check_cmsg_space(Reader &in)
{
    static const long levels[] = {SOL_SOCKET, IPPROTO_IPV6, 0, 99};
    static const long types[] = {
        SCM_RIGHTS, SCM_CREDENTIALS, IPV6_PKTINFO, IPV6_HOPLIMIT, IPV6_TCLASS, 99, 49, 3};
    static const long counts[] = {0, 1, 3, -1, 536870905, 536870906, 2147483647, 100};
    uint8_t arg = in.byte();
    long level = levels[arg % 4], type = types[(arg >> 2) % 8], count = counts[(arg >> 5) % 8];
    size_t fixed = 0, element = 0;
    bool known = true;
    if (level == SOL_SOCKET && type == SCM_RIGHTS)
        element = sizeof(int);
    else if (level == SOL_SOCKET && type == SCM_CREDENTIALS)
        fixed = sizeof(ucred);
    else if (level == IPPROTO_IPV6 && type == IPV6_PKTINFO)
        fixed = sizeof(in6_pktinfo);
    else if (level == IPPROTO_IPV6 && (type == IPV6_HOPLIMIT || type == IPV6_TCLASS))
        fixed = sizeof(int);
    else
        known = false;
    script->take_diagnostics();
    Value got = script->call("socket_cmsg_space", {level, type, count});
    auto diagnostics = script->take_diagnostics();
    if (count < 0) {
        FUZZ_CHECK(got.is_null() && has_warning(diagnostics, "The third argument cannot be negative"));
    } else if (!known) {
        FUZZ_CHECK(got.is_null() && has_warning(diagnostics, "is not supported by PHP"));
    } else if (element && count > (2147483620 - static_cast<long>(fixed)) / static_cast<long>(element)) {
        FUZZ_CHECK(got.is_null() && has_warning(diagnostics, "is too large"));
    } else {
        size_t data = fixed + static_cast<size_t>(count) * element;
        FUZZ_CHECK(got.as_long() == static_cast<zend_long>(CMSG_SPACE(data)) && diagnostics.empty());
    }
}

// A private /etc: an overlay whose upper layer is a tmpfs of our own, so that the files written
// there stay the target's even when the machine's own are replaced meanwhile (a file bound over
// one would be detached by that rename).
void private_etc()
{
    static char dir[] = "/tmp/sockets-fuzz-XXXXXX";
    if (!mkdtemp(dir) || mount("tmpfs", dir, "tmpfs", 0, "mode=0755,size=1m") != 0) {
        fprintf(stderr, "fuzz_sockets: tmpfs: %s\n", strerror(errno));
        abort();
    }
    std::string top = dir;
    mkdir((top + "/upper").c_str(), 0755);
    mkdir((top + "/work").c_str(), 0755);
    std::string options = "lowerdir=/etc,upperdir=" + top + "/upper,workdir=" + top + "/work";
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        fprintf(stderr, "fuzz_sockets: overlay on /etc: %s\n", strerror(errno));
        abort();
    }
    // Only an empty directory is left behind: the tmpfs lives in the namespace.
    atexit([] {
        umount2("/etc", MNT_DETACH);
        umount2(dir, MNT_DETACH);
        rmdir(dir);
    });
    std::ofstream("/etc/nsswitch.conf", std::ios::trunc) << "hosts: files\n";
    std::ofstream("/etc/hosts", std::ios::trunc) << hosts_text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A network and mount namespace of the target's own: only lo, and names from our hosts
    // file, so that every lookup answers the same on every run.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Without root there is nothing this target can check: the test reports a skip.
        fprintf(stderr, "fuzz_sockets: no private namespaces (%s); running nothing\n", strerror(errno));
        exit(0);
    }
    private_etc();
    hostent *check = gethostbyname("v4only.test");
    if (!check || check->h_addrtype != AF_INET || memcmp(check->h_addr_list[0], "\x7f\0\0\2", 4) != 0) {
        fprintf(stderr, "fuzz_sockets: the private hosts file is not in use\n");
        abort();
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    strcpy(ifr.ifr_name, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0 || (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) != 0)) {
        fprintf(stderr, "fuzz_sockets: cannot bring lo up: %s\n", strerror(errno));
        abort();
    }
    close(s);
    GTEST_FLAG_SET(break_on_failure, true);
    static Script s_script({harness::load_module_file(SOCKETS_MODULE)});
    script = &s_script;
    void *units = dlopen(SOCKETS_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!units) {
        fprintf(stderr, "fuzz_sockets: %s\n", dlerror());
        abort();
    }
    set_inet_addr = reinterpret_cast<inet_fn>(dlsym(units, "php_set_inet_addr"));
    set_inet6_addr = reinterpret_cast<inet6_fn>(dlsym(units, "php_set_inet6_addr"));
    set_inet46_addr = reinterpret_cast<inet46_fn>(dlsym(units, "php_set_inet46_addr"));
    if (!set_inet_addr || !set_inet6_addr || !set_inet46_addr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!script) LLVMFuzzerInitialize(nullptr, nullptr);
    Reader in{data, size};
    uint8_t what = in.byte();
    switch (what % 6) {
    case 0:
    case 1: {
        static const int families[] = {AF_INET, AF_INET6, AF_UNIX, AF_INET6};
        int family = families[in.byte() % 4];
        std::string text(reinterpret_cast<const char *>(data + in.at), size - in.at);
        check_address(text, family);
        break;
    }
    case 2:
        check_messages(in, false);
        break;
    case 3:
        check_messages(in, true);
        break;
    case 4:
        check_pktinfo_option(in);
        break;
    default:
        check_cmsg_space(in);
        break;
    }
    script->take_diagnostics();
    FUZZ_CHECK(script->end_request() == 0);
    return 0;
}
