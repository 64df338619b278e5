// Socket messages driven as a script sends and receives them, over real sockets: UNIX
// datagram pairs for descriptors and credentials, UDP over ::1 for IPv6 packet
// information, with the peer's side read or written by the C library directly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine_harness.h"
#include "php_sockets.h"

using harness::Diagnostic;
using harness::Script;
using harness::Value;

namespace
{

// The static local loads the module on the first call and hands out the same entry afterwards.
// Each Script in this file is therefore built from one entry, even when a test creates several in
// a row.
zend_module_entry *sockets_module()
{
    static zend_module_entry *entry = harness::load_module_file(SOCKETS_MODULE);
    return entry;
}

// Reaches through the script's resource to the descriptor inside its php_socket, so a test can use
// C calls on the same socket. The descriptor stays owned by the resource: callers must not close
// it, and the resource must still be open when this is called.
int fd_of(const Value &resource)
{
    Value r = resource.deref();
    return static_cast<php_socket *>(Z_RES_P(r.zv())->ptr)->bsd_socket;
}

// Counts directory entries, so the result includes ".", ".." and the descriptor opendir itself
// holds. These extras are the same in each call, which makes the difference between two results
// meaningful but not the number itself.
size_t open_descriptors()
{
    size_t n = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir)) {
        n++;
    }
    closedir(dir);
    return n;
}

// Pairs the text with E_WARNING, so comparing against it checks severity and full wording
// together.
Diagnostic warning(const std::string &text)
{
    return {E_WARNING, text};
}

struct UnixPair {
    Value a;
    Value b;
};

// The script function delivers the two ends through its by-reference fourth argument, so a
// reference to null is passed and dereferenced afterwards. EXPECT is used because gtest's ASSERT
// macros need a function that returns void. Both ends are datagram sockets, so message boundaries
// are kept.
UnixPair unix_pair(Script &script)
{
    Value fds = Value::ref(nullptr);
    EXPECT_TRUE(script.call("socket_create_pair", {AF_UNIX, SOCK_DGRAM, 0, fds}).as_bool());
    return {fds.deref()[0], fds.deref()[1]};
}

// Binding to port 0 lets the kernel pick a free port, which keeps tests from colliding. The choice
// is then read back with getsockname and turned into host byte order, the form in which scripts
// give and receive ports.
Value udp6_bound(Script &script, uint16_t *port)
{
    Value sock = script.call("socket_create", {AF_INET6, SOCK_DGRAM, 0});
    EXPECT_TRUE(script.call("socket_bind", {sock, "::1", 0}).as_bool());
    sockaddr_in6 sin6{};
    socklen_t len = sizeof(sin6);
    getsockname(fd_of(sock), reinterpret_cast<sockaddr *>(&sin6), &len);
    *port = ntohs(sin6.sin6_port);
    return sock;
}

// Builds one entry of a message's "control" list. The shape of data depends on the kind: a list of
// sockets for 1/1, a map for 1/2, a plain integer for 41/52 and 41/67.
Value control(int level, int type, Value data)
{
    return Value::map({{"level", level}, {"type", type}, {"data", std::move(data)}});
}

} // namespace

// Fixed-size kinds are asked with count 0, while descriptors (1/1) take 4 bytes each, so 3 of them
// need CMSG_SPACE(12). The largest accepted count is 536870905, whose data is 536870905 * 4 =
// 2147483620 bytes; one more is in the refused list below, so both sides of the limit are pinned.
TEST(SocketCmsgSpace, SizesEachKindAndRefusesBadCounts)
{
    Script script({sockets_module()});
    struct Case {
        long level, type, count;
        size_t expected;
    } cases[] = {
        {41, 50, 0, CMSG_SPACE(20)},
        {41, 52, 0, CMSG_SPACE(4)},
        {41, 67, 0, CMSG_SPACE(4)},
        {1, 2, 0, CMSG_SPACE(12)},
        {1, 1, 3, CMSG_SPACE(12)},
        {1, 1, 0, CMSG_SPACE(0)},
        {1, 1, 536870905, CMSG_SPACE(2147483620)},
    };
    // Expected sizes come from the platform's own CMSG_SPACE, so the header size and alignment may
    // differ between targets without changing the table.
    for (const Case &c : cases) {
        EXPECT_EQ(script.call("socket_cmsg_space", {c.level, c.type, c.count}).as_long(),
                  static_cast<zend_long>(c.expected))
            << c.level << "/" << c.type << " x" << c.count;
    }
#if SIZEOF_ZEND_LONG == 4
    // The 32-bit target's own sizes: a 12-byte control-message header, data rounded up to 4.
    EXPECT_EQ(script.call("socket_cmsg_space", {41, 50}).as_long(), 32);
    // Three descriptors give 12 + 3 * 4 = 24.
    EXPECT_EQ(script.call("socket_cmsg_space", {1, 1, 3}).as_long(), 24);
    // Credentials are three 4-byte fields, so again 12 + 12 = 24.
    EXPECT_EQ(script.call("socket_cmsg_space", {1, 2}).as_long(), 24);
#endif
    // Checked once after all accepted calls: a valid size, even that of zero descriptors, must
    // come without a warning.
    EXPECT_TRUE(script.take_diagnostics().empty());

    struct Refused {
        zend_long level, type, count;
        const char *message;
    };
    // A vector rather than an array, because one more case is appended where script integers are
    // wider than 32 bits.
    std::vector<Refused> refused = {
        {1, 99, 0, "socket_cmsg_space(): The pair level 1/type 99 is not supported by PHP"},
        {1, 1, -1, "socket_cmsg_space(): The third argument cannot be negative"},
        {1, 1, 536870906, "socket_cmsg_space(): The value for the third argument (536870906) is too large"},
    };
#if SIZEOF_ZEND_LONG > 4
    // 2**32 + 41 must not alias level 41 where a script integer holds it.
    refused.push_back({zend_long(1) << 32 | 41, 50, 0,
                       "socket_cmsg_space(): The pair level 4294967337/type 50 is not supported by PHP"});
#endif
    // A refusal gives null, not false or 0, and exactly one warning. The diagnostics are taken in
    // each pass, so a message can't be credited to the wrong case.
    for (const Refused &r : refused) {
        EXPECT_TRUE(script.call("socket_cmsg_space", {r.level, r.type, r.count}).is_null());
        EXPECT_EQ(script.take_diagnostics(), std::vector<Diagnostic>{warning(r.message)});
    }
    // Here just the number of reports is checked, since the wording belongs to the engine and not
    // to the extension.
    EXPECT_TRUE(script.call("socket_cmsg_space", {1}).is_null()); // the engine's argument report
    EXPECT_EQ(script.take_diagnostics().size(), 1u);
}

// The Script lives inside the loop body, so it is torn down before the second pass creates another
// from the same module entry. A lookup table left stale or half freed by the first shutdown would
// show in the second lookup.
TEST(SocketCmsgSpace, TableIsRebuiltAfterShutdown)
{
    for (int run = 0; run < 2; run++) {
        Script script({sockets_module()});
        EXPECT_EQ(script.call("socket_cmsg_space", {41, 50}).as_long(),
                  static_cast<zend_long>(CMSG_SPACE(20)));
    }
}

TEST(SocketConstants, HaveTheLinuxValues)
{
    // The constants are read by name from the script side and compared with literal numbers.
    // Comparing with the C macros would not notice if the build had picked up different header
    // values.
    Script script({sockets_module()});
    std::pair<const char *, long> constants[] = {
        {"IPV6_RECVPKTINFO", 49}, {"IPV6_PKTINFO", 50},    {"IPV6_RECVHOPLIMIT", 51},
        {"IPV6_HOPLIMIT", 52},    {"IPV6_RECVTCLASS", 66}, {"IPV6_TCLASS", 67},
        {"SCM_RIGHTS", 1},        {"SCM_CREDENTIALS", 2},  {"SO_PASSCRED", 16},
    };
    for (auto [name, value] : constants) {
        EXPECT_EQ(script.constant(name).as_long(), value) << name;
    }
}

// The script sends and the C library receives. The two iov pieces must arrive joined as one 5-byte
// datagram, and the control entry must arrive as a working duplicate of the passed socket.
TEST(SocketSendmsg, PassesADescriptorThePeerCanUse)
{
    Script script({sockets_module()});
    UnixPair pair = unix_pair(script);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    Value passed = script.call("socket_create", {AF_INET, SOCK_DGRAM, 0});
    Value msg = Value::map({{"iov", Value::list({"he", "llo"})},
                            {"control", Value::list({control(1, 1, Value::list({passed}))})}});
    EXPECT_EQ(script.call("socket_sendmsg", {pair.a, msg}).as_long(), 5);
    EXPECT_TRUE(script.take_diagnostics().empty());

    char data[16];
    // CMSG_FIRSTHDR treats the start of this buffer as a cmsghdr, hence the alignment. There is
    // room for four descriptors although one is expected, so surplus ones would show up in
    // cmsg_len instead of being cut off.
    alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * 4)];
    iovec iov{data, sizeof(data)};
    msghdr received{};
    received.msg_iov = &iov;
    received.msg_iovlen = 1;
    received.msg_control = cbuf;
    received.msg_controllen = sizeof(cbuf);
    ASSERT_EQ(recvmsg(fd_of(pair.b), &received, 0), 5);
    EXPECT_EQ(std::string(data, 5), "hello");
    cmsghdr *cmsg = CMSG_FIRSTHDR(&received);
    ASSERT_NE(cmsg, nullptr);
    EXPECT_EQ(cmsg->cmsg_level, SOL_SOCKET);
    EXPECT_EQ(cmsg->cmsg_type, SCM_RIGHTS);
    // cmsg_len counts the header and data but not the trailing padding, so it is compared with
    // CMSG_LEN. With a 16-byte header that is 16 + 4 = 20, where CMSG_SPACE would give 24.
    ASSERT_EQ(cmsg->cmsg_len, CMSG_LEN(sizeof(int)));
    int got;
    // Copied out bytewise, as the control data is raw storage and not an int object.
    memcpy(&got, CMSG_DATA(cmsg), sizeof(int));
    struct stat mine, theirs;
    fstat(fd_of(passed), &mine);
    fstat(got, &theirs);
    // The kernel installs a new descriptor number for the same open socket, so the inode must
    // match while the number must differ.
    EXPECT_EQ(mine.st_ino, theirs.st_ino);
    EXPECT_NE(got, fd_of(passed));
    // This duplicate was received by plain recvmsg, so no script resource owns it and the test has
    // to close it.
    close(got);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// The opposite direction: the C library sends the same descriptor twice in one control message,
// and the script must get a list of two usable socket resources.
TEST(SocketRecvmsg, ReceivesDescriptorsAsSockets)
{
    Script script({sockets_module()});
    UnixPair pair = unix_pair(script);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int fds[2] = {udp, udp};
    alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(fds))] = {};
    char byte = 'x';
    iovec iov{&byte, 1};
    msghdr out{};
    out.msg_iov = &iov;
    out.msg_iovlen = 1;
    out.msg_control = cbuf;
    out.msg_controllen = sizeof(cbuf);
    // CMSG_FIRSTHDR looks at msg_control and msg_controllen and yields null when the length can't
    // hold a header, so both must be set before this line.
    cmsghdr *cmsg = CMSG_FIRSTHDR(&out);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(fds));
    memcpy(CMSG_DATA(cmsg), fds, sizeof(fds));
    ASSERT_EQ(sendmsg(fd_of(pair.a), &out, 0), 1);

    // The argument is a reference because the call replaces the request map with the received
    // message. The control room is sized by the script function itself for two descriptors, so
    // this also checks that its answer is large enough for the kernel.
    Value msg = Value::ref(
        Value::map({{"buffer_size", 10}, {"controllen", script.call("socket_cmsg_space", {1, 1, 2})}}));
    EXPECT_EQ(script.call("socket_recvmsg", {pair.b, msg}).as_long(), 1);
    EXPECT_TRUE(script.take_diagnostics().empty());
    // From here the variable holds the result, no longer the request. The name is null: the
    // request had no "name" key, and the sending end of a socket pair is not bound to a path.
    Value got = msg.deref();
    EXPECT_EQ(got["iov"][0].as_string(), "x");
    EXPECT_TRUE(got["name"].is_null());
    ASSERT_EQ(got["control"].size(), 1u);
    EXPECT_EQ(got["control"][0]["level"].as_long(), SOL_SOCKET);
    EXPECT_EQ(got["control"][0]["type"].as_long(), SCM_RIGHTS);
    Value received = got["control"][0]["data"];
    ASSERT_EQ(received.size(), 2u);
    struct stat mine, theirs;
    fstat(udp, &mine);
    // Each element must be a resource for the same underlying socket. The type field holds the
    // address family found for the received socket, AF_INET, and not the AF_UNIX of the pair that
    // carried it.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(received[i].type(), IS_RESOURCE);
        fstat(fd_of(received[i]), &theirs);
        EXPECT_EQ(theirs.st_ino, mine.st_ino);
        EXPECT_EQ(static_cast<php_socket *>(Z_RES_P(received[i].zv())->ptr)->type, AF_INET);
    }
    // The received socket works: it can be bound like any other.
    EXPECT_TRUE(script.call("socket_bind", {received[0], "127.0.0.1", 0}).as_bool());
    // Closes the test's own original. The received duplicates are separate descriptors that belong
    // to the script's resources.
    close(udp);
}

// Linux adds credentials to a received message when SO_PASSCRED is on at the receiving end, so the
// option is set before anything is received.
TEST(SocketMessages, CarryCredentials)
{
    Script script({sockets_module()});
    UnixPair pair = unix_pair(script);
    EXPECT_TRUE(
        script.call("socket_set_option", {pair.b, SOL_SOCKET, script.constant("SO_PASSCRED"), 1}).as_bool());
    // The kernel checks the claimed identity against the sender. A process may state its own pid,
    // uid and gid without privileges, so the test sends exactly those.
    Value creds = Value::map({{"pid", static_cast<long>(getpid())},
                              {"uid", static_cast<long>(getuid())},
                              {"gid", static_cast<long>(getgid())}});
    Value msg = Value::map({{"iov", Value::list({"c"})}, {"control", Value::list({control(1, 2, creds)})}});
    EXPECT_EQ(script.call("socket_sendmsg", {pair.a, msg}).as_long(), 1);

    Value in = Value::ref(
        Value::map({{"buffer_size", 4}, {"controllen", script.call("socket_cmsg_space", {1, 2})}}));
    EXPECT_EQ(script.call("socket_recvmsg", {pair.b, in}).as_long(), 1);
    EXPECT_TRUE(script.take_diagnostics().empty());
    // Level and type come back as separate integers beside the data, the same shape that was sent,
    // so a received entry could be used again in a message to send.
    Value cmsg = in.deref()["control"][0];
    EXPECT_EQ(cmsg["level"].as_long(), SOL_SOCKET);
    EXPECT_EQ(cmsg["type"].as_long(), SCM_CREDENTIALS);
    EXPECT_EQ(cmsg["data"]["pid"].as_long(), getpid());
    EXPECT_EQ(cmsg["data"]["uid"].as_long(), static_cast<long>(getuid()));
    EXPECT_EQ(cmsg["data"]["gid"].as_long(), static_cast<long>(getgid()));
}

// The hop limit and traffic class are sent explicitly, whereas the packet information is added by
// the kernel on the receiving side. All three must be converted from one datagram.
TEST(SocketMessages, CarryIpv6PacketInformation)
{
    Script script({sockets_module()});
    uint16_t rport = 0;
    uint16_t sport = 0;
    Value receiver = udp6_bound(script, &rport);
    Value sender = udp6_bound(script, &sport);
    // Without these options the kernel would deliver the data but none of the three control
    // messages.
    for (const char *option : {"IPV6_RECVPKTINFO", "IPV6_RECVHOPLIMIT", "IPV6_RECVTCLASS"}) {
        EXPECT_TRUE(
            script.call("socket_set_option", {receiver, IPPROTO_IPV6, script.constant(option), 1}).as_bool())
            << option;
    }
    // The values 7 and 0x20 differ from the usual defaults for hop limit and traffic class.
    // Getting them back shows that the control entries were applied and not just accepted.
    Value msg = Value::map({{"name", Value::map({{"addr", "::1"}, {"port", rport}})},
                            {"iov", Value::list({"ab", "cd"})},
                            {"control", Value::list({control(41, 52, 7), control(41, 67, 0x20)})}});
    EXPECT_EQ(script.call("socket_sendmsg", {sender, msg}).as_long(), 4);
    EXPECT_TRUE(script.take_diagnostics().empty());

    // One 20-byte structure plus two plain integers. The size for type 52 is doubled because the
    // traffic class is an int as well. With a 16-byte header and 8-byte alignment this is 40 + 2 *
    // 24 = 88.
    long space = script.call("socket_cmsg_space", {41, 50}).as_long() +
                 2 * script.call("socket_cmsg_space", {41, 52}).as_long();
    // The empty "name" map asks for the sender's address; its fields are filled in by the call.
    Value in = Value::ref(Value::map({{"name", Value::map({})}, {"buffer_size", 64}, {"controllen", space}}));
    EXPECT_EQ(script.call("socket_recvmsg", {receiver, in}).as_long(), 4);
    EXPECT_TRUE(script.take_diagnostics().empty());
    Value got = in.deref();
    // The pieces "ab" and "cd" arrive in one buffer, since the request gives a single size and
    // datagrams don't record how they were gathered.
    EXPECT_EQ(got["iov"][0].as_string(), "abcd");
    EXPECT_EQ(got["name"]["addr"].as_string(), "::1");
    // Compared with the port of the sender in host order, so a missing byte swap would be caught.
    EXPECT_EQ(got["name"]["port"].as_long(), sport);
    // The flags make the check independent of the order in which the kernel places the control
    // messages.
    bool seen_pktinfo = false, seen_hoplimit = false, seen_tclass = false;
    for (uint32_t i = 0; i < got["control"].size(); i++) {
        Value c = got["control"][static_cast<long>(i)];
        EXPECT_EQ(c["level"].as_long(), IPPROTO_IPV6);
        switch (c["type"].as_long()) {
        case IPV6_PKTINFO:
            seen_pktinfo = true;
            EXPECT_EQ(c["data"]["addr"].as_string(), "::1");
            EXPECT_EQ(c["data"]["ifindex"].as_long(), 1); // lo
            break;
        case IPV6_HOPLIMIT:
            seen_hoplimit = true;
            EXPECT_EQ(c["data"].as_long(), 7);
            break;
        case IPV6_TCLASS:
            seen_tclass = true;
            EXPECT_EQ(c["data"].as_long(), 0x20);
            break;
        // Other kinds were not enabled on the receiver, so an extra one is a failure and not
        // something to skip.
        default:
            ADD_FAILURE() << "unexpected control message type " << c["type"].as_long();
        }
    }
    EXPECT_TRUE(seen_pktinfo && seen_hoplimit && seen_tclass);
}

// Receiving installs the passed descriptors in the process before any conversion starts. If an
// earlier control message can't be converted, no resource has been made for them yet, so the
// failure path must close them itself.
TEST(SocketRecvmsg, FailedConversionLeavesFalseAndClosesTheDescriptors)
{
    Script script({sockets_module()});
    UnixPair pair = unix_pair(script);
    // Time stamps are no kind the extension converts; they come before the descriptors.
    EXPECT_TRUE(script.call("socket_set_option", {pair.b, SOL_SOCKET, SO_TIMESTAMP, 1}).as_bool());
    Value passed = script.call("socket_create", {AF_INET, SOCK_DGRAM, 0});
    Value msg = Value::map({{"iov", Value::list({"abc"})},
                            {"control", Value::list({control(1, 1, Value::list({passed, passed}))})}});
    EXPECT_EQ(script.call("socket_sendmsg", {pair.a, msg}).as_long(), 3);
    // Counted after sending and before receiving: descriptors in flight take no slot in the
    // process. Receiving adds two, so leaking them would make the final count before + 2.
    size_t before = open_descriptors();

    // 256 bytes is ample for both the time stamp and the two descriptors. A smaller buffer might
    // cut off the descriptors, and nothing would be left to leak.
    Value in = Value::ref(Value::map({{"buffer_size", 8}, {"controllen", 256}}));
    // The system call did succeed, so its byte count is still returned. The conversion failure
    // shows in the argument, which becomes false, and in one warning.
    EXPECT_EQ(script.call("socket_recvmsg", {pair.b, in}).as_long(), 3);
    EXPECT_EQ(in.deref().type(), IS_FALSE);
    std::vector<Diagnostic> diags = script.take_diagnostics();
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].type, E_WARNING);
    EXPECT_NE(diags[0].message.find("cmsghdr with level 1 and type 29 not supported"), std::string::npos)
        << diags[0].message;
    EXPECT_EQ(open_descriptors(), before);
}

// The two directions differ on purpose in what a script sees. A send that would block gives false
// without a warning and records the error on the socket and globally; a receive warns and records
// it globally only.
TEST(SocketMessages, WouldBlockIsKeptQuietlyOnSendAndReportedOnReceive)
{
    Script script({sockets_module()});
    UnixPair pair = unix_pair(script);
    const char block[4096] = {};
    // Fills the peer's queue with datagrams until the kernel refuses one. MSG_DONTWAIT makes the
    // last send return instead of hanging, and errno is checked at once, before another call can
    // change it.
    while (send(fd_of(pair.a), block, sizeof(block), MSG_DONTWAIT) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    Value msg = Value::map({{"iov", Value::list({"x"})}});
    EXPECT_EQ(script.call("socket_sendmsg", {pair.a, msg, MSG_DONTWAIT}).type(), IS_FALSE);
    EXPECT_TRUE(script.take_diagnostics().empty());
    // Asked with the socket and then without: both places must hold the number, since no warning
    // tells the script about it.
    EXPECT_EQ(script.call("socket_last_error", {pair.a}).as_long(), EAGAIN);
    EXPECT_EQ(script.call("socket_last_error").as_long(), EAGAIN);

    // A fresh pair has an empty queue and no recorded error, so the 0 expected below can't be
    // disturbed by the failed send above.
    UnixPair quiet = unix_pair(script);
    Value in = Value::ref(Value::map({{"buffer_size", 8}}));
    EXPECT_EQ(script.call("socket_recvmsg", {quiet.b, in, MSG_DONTWAIT}).type(), IS_FALSE);
    EXPECT_EQ(script.take_diagnostics(),
              std::vector<Diagnostic>{
                  warning("socket_recvmsg(): error in recvmsg [11]: " + std::string(strerror(EAGAIN)))});
    EXPECT_EQ(script.call("socket_last_error", {quiet.b}).as_long(), 0);
    EXPECT_EQ(script.call("socket_last_error").as_long(), EAGAIN);
    EXPECT_EQ(in.deref()["buffer_size"].as_long(), 8); // the request is left as it was
}

// Covers three stages of failure: the system call itself, a resource that is already closed, and
// messages refused while being converted, before any system call is made.
TEST(SocketSendmsg, ReportsSystemAndConversionErrors)
{
    Script script({sockets_module()});
    UnixPair pair = unix_pair(script);
    Value msg = Value::map({{"iov", Value::list({"x"})}});
    script.call("socket_close", {pair.b});
    // MSG_NOSIGNAL keeps a broken-pipe error from raising a signal that would end the test
    // process.
    EXPECT_EQ(script.call("socket_sendmsg", {pair.a, msg, MSG_NOSIGNAL}).type(), IS_FALSE);
    // The exact number for a vanished peer is left to the kernel. The test takes whatever was
    // recorded on the socket, requires it to be nonzero, and builds the expected warning from it.
    int error = static_cast<int>(script.call("socket_last_error", {pair.a}).as_long());
    EXPECT_NE(error, 0);
    EXPECT_EQ(script.take_diagnostics(),
              std::vector<Diagnostic>{warning("socket_sendmsg(): error in sendmsg [" + std::to_string(error) +
                                              "]: " + std::string(strerror(error)))});

    // A closed socket is no socket any more.
    Value request = Value::ref(Value::map({{"buffer_size", 8}}));
    EXPECT_EQ(script.call("socket_sendmsg", {pair.b, msg}).type(), IS_FALSE);
    EXPECT_EQ(script.call("socket_recvmsg", {pair.b, request}).type(), IS_FALSE);
    EXPECT_EQ(script.take_diagnostics(),
              (std::vector<Diagnostic>{
                  warning("socket_sendmsg(): supplied resource is not a valid Socket resource"),
                  warning("socket_recvmsg(): supplied resource is not a valid Socket resource")}));

    // A new pair is needed because one end of the first is closed. With a live peer, a failure
    // below must come from the conversion.
    UnixPair live = unix_pair(script);
    struct Bad {
        Value msg;
        const char *message_part;
    };
    // Each message breaks one rule: an iov that is no array, an unknown kind, a list element that
    // is no socket, an empty descriptor list, credentials lacking uid, and a path of 200
    // characters where sun_path has room for 108.
    std::vector<Bad> bad = {
        {Value::map({{"iov", "not a list"}}), "expected an array here"},
        {Value::map({{"control", Value::list({control(1, 99, 1)})}}),
         "cmsghdr with level 1 and type 99 not supported"},
        {Value::map({{"control", Value::list({control(1, 1, Value::list({"no socket"}))})}}),
         "not a valid Socket resource"},
        {Value::map({{"control", Value::list({control(1, 1, Value::list({}))})}}), "at least one element"},
        {Value::map({{"control", Value::list({control(1, 2, Value::map({{"pid", 1}}))})}}),
         "The key 'uid' is required"},
        {Value::map({{"name", Value::map({{"path", std::string(200, 'p')}})}}),
         "the path is empty or longer"},
    };
#if SIZEOF_ZEND_LONG > 4
    // A hop limit beyond an int exists only where a script integer is wider.
    bad.push_back(
        {Value::map({{"control", Value::list({control(41, 52, 1LL << 40)})}}), "outside the range"});
#endif
    for (Bad &b : bad) {
        EXPECT_EQ(script.call("socket_sendmsg", {live.a, b.msg}).type(), IS_FALSE);
        std::vector<Diagnostic> diags = script.take_diagnostics();
        ASSERT_EQ(diags.size(), 1u) << b.message_part;
        // Just a part of the text is compared, because the full warning carries more than the
        // reason itself.
        EXPECT_NE(diags[0].message.find(b.message_part), std::string::npos) << diags[0].message;
    }
    // Nothing of the refused messages reached the peer.
    char byte;
    // Non-blocking, so an empty queue gives -1 at once.
    EXPECT_EQ(recv(fd_of(live.b), &byte, 1, MSG_DONTWAIT), -1);

    // The receive request has its own required key: controllen alone is not enough, as there is no
    // default data size.
    Value in = Value::ref(Value::map({{"controllen", 8}}));
    EXPECT_EQ(script.call("socket_recvmsg", {live.b, in}).type(), IS_FALSE);
    std::vector<Diagnostic> diags = script.take_diagnostics();
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_NE(diags[0].message.find("The key 'buffer_size' is required"), std::string::npos)
        << diags[0].message;
}

// Follows the structured option in both directions, then shows that a neighbouring option number
// is still handled as a plain integer, and last checks the errors from an incomplete map and from
// a socket of the wrong family.
TEST(SocketOptions, SetAndGetIpv6PacketInformation)
{
    Script script({sockets_module()});
    uint16_t port = 0;
    Value sock = udp6_bound(script, &port);
    Value info = Value::map({{"addr", "::1"}, {"ifindex", 1}});
    EXPECT_TRUE(script.call("socket_set_option", {sock, IPPROTO_IPV6, IPV6_PKTINFO, info}).as_bool());
    EXPECT_TRUE(script.take_diagnostics().empty());
    in6_pktinfo sticky{};
    socklen_t len = sizeof(sticky);
    // Read through the script before the direct getsockopt below, which then decides which outcome
    // was the right one for this kernel.
    Value back = script.call("socket_get_option", {sock, IPPROTO_IPV6, IPV6_PKTINFO});
    // Not every kernel reads the option back; where it can, the script sees what it set.
    if (getsockopt(fd_of(sock), IPPROTO_IPV6, IPV6_PKTINFO, &sticky, &len) == 0) {
        EXPECT_EQ(sticky.ipi6_ifindex, 1u);
        EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&sticky.ipi6_addr));
        EXPECT_EQ(back["addr"].as_string(), "::1");
        EXPECT_EQ(back["ifindex"].as_long(), 1);
        EXPECT_TRUE(script.take_diagnostics().empty());
    } else {
        // Saved before any further call can overwrite errno. The script's own attempt must have
        // recorded the same number.
        int get_error = errno;
        EXPECT_EQ(back.type(), IS_FALSE);
        EXPECT_EQ(script.call("socket_last_error", {sock}).as_long(), get_error);
        EXPECT_EQ(script.take_diagnostics(),
                  std::vector<Diagnostic>{warning("socket_get_option(): unable to get socket option [" +
                                                  std::to_string(get_error) + "]: " + strerror(get_error))});
    }

    // Option 49 is no packet-information structure: it is an ordinary integer option.
    EXPECT_TRUE(script.call("socket_set_option", {sock, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1}).as_bool());
    EXPECT_EQ(script.call("socket_get_option", {sock, IPPROTO_IPV6, IPV6_RECVPKTINFO}).as_long(), 1);

    // The map lacks ifindex, so it is refused with a single warning instead of being completed
    // with index 0.
    EXPECT_EQ(
        script.call("socket_set_option", {sock, IPPROTO_IPV6, IPV6_PKTINFO, Value::map({{"addr", "::1"}})})
            .type(),
        IS_FALSE);
    std::vector<Diagnostic> diags = script.take_diagnostics();
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_NE(diags[0].message.find("The key 'ifindex' is required"), std::string::npos) << diags[0].message;

    // An IPv4 socket gets past the conversion, as the map is complete, so the refusal here comes
    // from the kernel.
    Value v4 = script.call("socket_create", {AF_INET, SOCK_DGRAM, 0});
    EXPECT_EQ(script.call("socket_set_option", {v4, IPPROTO_IPV6, IPV6_PKTINFO, info}).type(), IS_FALSE);
    // Read before the next call, because the get below records its own error on the same socket.
    int set_error = static_cast<int>(script.call("socket_last_error", {v4}).as_long());
    EXPECT_NE(set_error, 0);
    EXPECT_EQ(script.call("socket_get_option", {v4, IPPROTO_IPV6, IPV6_PKTINFO}).type(), IS_FALSE);
    int get_error = static_cast<int>(script.call("socket_last_error", {v4}).as_long());
    EXPECT_EQ(script.take_diagnostics(), (std::vector<Diagnostic>{
                                             warning("socket_set_option(): unable to set socket option [" +
                                                     std::to_string(set_error) + "]: " + strerror(set_error)),
                                             warning("socket_get_option(): unable to get socket option [" +
                                                     std::to_string(get_error) + "]: " + strerror(get_error)),
                                         }));
}

TEST(SocketRecvmsg, TruncatedDataAndControlStayWithinTheBuffers)
{
    Script script({sockets_module()});
    UnixPair pair = unix_pair(script);
    Value passed = script.call("socket_create", {AF_INET, SOCK_DGRAM, 0});
    std::string payload(100, 'z');
    Value msg =
        Value::map({{"iov", Value::list({payload})},
                    {"control", Value::list({control(1, 1, Value::list({passed, passed, passed}))})}});
    EXPECT_EQ(script.call("socket_sendmsg", {pair.a, msg}).as_long(), 100);

    // With MSG_TRUNC the count is the datagram's length, well beyond the 10-byte buffer;
    // the control room asked for one descriptor holds as many as its padding allows, not
    // all three.
    Value in = Value::ref(
        Value::map({{"buffer_size", 10}, {"controllen", script.call("socket_cmsg_space", {1, 1, 1})}}));
    EXPECT_EQ(script.call("socket_recvmsg", {pair.b, in, MSG_TRUNC}).as_long(), 100);
    EXPECT_TRUE(script.take_diagnostics().empty());
    Value got = in.deref();
    EXPECT_EQ(got["iov"][0].as_string(), std::string(10, 'z'));
    // qemu's user-mode emulation hands the kernel more control room than the program asked
    // for and cuts the descriptors to size itself without setting MSG_CTRUNC; a target kernel
    // sets it.
    bool under_emulator = sizeof(ADDONS_EMULATOR) > 1;
    long expected_flags = under_emulator ? MSG_TRUNC : MSG_TRUNC | MSG_CTRUNC;
    EXPECT_EQ(got["flags"].as_long() & (MSG_TRUNC | MSG_CTRUNC), expected_flags);
    ASSERT_EQ(got["control"].size(), 1u);
    uint32_t fitting = (CMSG_SPACE(sizeof(int)) - CMSG_LEN(0)) / sizeof(int);
    ASSERT_LT(fitting, 3u);
    Value fds = got["control"][0]["data"];
    ASSERT_EQ(fds.size(), fitting);
    for (uint32_t i = 0; i < fitting; i++) {
        EXPECT_EQ(fds[static_cast<long>(i)].type(), IS_RESOURCE);
    }
}
