// Address conversion as the extension's connect, bind and message code call it, inside a
// private network and mount namespace: lo, a veth pair with a global IPv6 address (so
// IPv6 lookups are allowed), and a hosts file of our own as the only name source.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine_harness.h"
#include "sockaddr_conv.h"

using harness::Diagnostic;
using harness::Script;

namespace
{

// Lays a file with the given content over target by a bind mount, leaving the real file untouched
// underneath. The target must already exist, since a bind mount needs something to cover.
bool bind_file(const std::string &content, const char *target)
{
    // mkstemp replaces the six X in place, so this has to be a writable array.
    char path[] = "/tmp/sockaddr_conv_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return false;
    }
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the content is complete before the mount.
    std::ofstream(path) << content;
    bool ok = mount(path, target, nullptr, MS_BIND, nullptr) == 0;
    // The mount keeps the file's inode alive, so the name under /tmp can go at once. This also
    // runs when the mount failed, which leaves no stray file.
    unlink(path);
    return ok;
}

// Returns an empty text when the sandbox is ready, else why it is not.
std::string enter_sandbox()
{
    // Must come first: the mounts and links made below then belong to this process's own
    // namespaces and disappear with them.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        return std::string("unshare: ") + strerror(errno);
    }
    // A new mount namespace can still share propagation with its parent. Marking the whole tree
    // private keeps the bind mounts from appearing on the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("private mounts: ") + strerror(errno);
    }
    // With "files" as the sole source for hosts, no DNS query is made and unknown names fail
    // quickly and predictably. The two .test names each have an address in one family only, which
    // lets tests see how a lookup deals with the other family.
    if (!bind_file("hosts: files\n", "/etc/nsswitch.conf") ||
        !bind_file("127.0.0.1 localhost\n127.0.0.2 v4only.test\nfd00::5 v6only.test\n", "/etc/hosts")) {
        return "cannot lay our own hosts file over /etc";
    }
    // nodad skips duplicate address detection, so the address is usable immediately. Both ends of
    // the pair are brought up because a veth end has no carrier while its peer is down.
    if (system("ip link set lo up && ip link add v0 type veth peer name v1 && ip -6 addr add fd00::1/64 dev "
               "v0 nodad"
               " && ip link set v0 up && ip link set v1 up") != 0) {
        return "cannot set up the links";
    }
    return {};
}

// The namespaces apply to the process, so they are entered once for the suite and not per test.
// The outcome is kept as text in shared static storage: empty means ready, otherwise each test is
// skipped with that reason.
class AddressConversion : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { sandbox_problem = new std::string(enter_sandbox()); }
    static void TearDownTestSuite() { delete sandbox_problem; }
    void SetUp() override
    {
        if (!sandbox_problem->empty()) {
            GTEST_SKIP() << "needs root for a private network namespace: " << *sandbox_problem;
        }
    }

    // There is no real descriptor behind it, hence the -1. The conversion is checked through the
    // family given here and the error field, which starts at 0.
    static php_socket socket_of(int family) { return php_socket{-1, family, 0, 1}; }
    static std::string text6(const in6_addr &a)
    {
        char buf[INET6_ADDRSTRLEN];
        return inet_ntop(AF_INET6, &a, buf, sizeof(buf));
    }
    static std::string text4(const in_addr &a)
    {
        char buf[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &a, buf, sizeof(buf));
    }
    // Turns the extension's negative number back into the resolver's: for -10001, -10000 -
    // (-10001) = 1, which hstrerror renders as "Unknown host".
    static std::vector<Diagnostic> lookup_failure(int number)
    {
        return {{E_WARNING,
                 "Host lookup failed [" + std::to_string(number) + "]: " + hstrerror(-10000 - number)}};
    }

    static std::string *sandbox_problem;
};

// Null until SetUpTestSuite runs; SetUp dereferences it and relies on that order.
std::string *AddressConversion::sandbox_problem;

TEST_F(AddressConversion, Ipv4TakesNumbersAndNamesAndReportsUnknownHosts)
{
    Script script({&sockets_module_entry});
    // The text is a std::string because the routine takes a non-const char pointer, and because
    // one case is built at run time: a 256-character name, which must fail like any unknown host.
    struct Case {
        std::string text;
        const char *address; // nullptr: the lookup fails as an unknown host
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},   {"10.1.2.3", "10.1.2.3"}, {"localhost", "127.0.0.1"},
        {"v4only.test", "127.0.0.2"}, {"nosuch.test", nullptr}, {std::string(256, 'a'), nullptr},
    };
    for (Case &c : cases) {
        php_socket sock = socket_of(AF_INET);
        // Cleared for each case, so a number left by an earlier failure can't satisfy the check
        // below.
        SOCKETS_G(last_error) = 0;
        // If the routine reported this stale value, which is 2, the result would be -10002 instead
        // of the expected -10001.
        h_errno = TRY_AGAIN; // what an earlier lookup may have left
        sockaddr_in sin{};
        // An arbitrary marker that shows whether the routine touches the port.
        sin.sin_port = 77;
        int ok = 0;
        script.run([&] { ok = php_set_inet_addr(&sin, c.text.data(), &sock); });
        if (c.address) {
            EXPECT_EQ(ok, 1) << c.text;
            EXPECT_EQ(text4(sin.sin_addr), c.address);
            EXPECT_TRUE(script.take_diagnostics().empty()) << c.text;
        } else {
            EXPECT_EQ(ok, 0) << c.text;
            EXPECT_EQ(sock.error, -10001);
            EXPECT_EQ(SOCKETS_G(last_error), -10001);
            EXPECT_EQ(script.take_diagnostics(), lookup_failure(-10001)) << c.text;
        }
        EXPECT_EQ(sin.sin_family, 0); // only the address is the routine's to write
        EXPECT_EQ(sin.sin_port, 77);
    }
}

TEST_F(AddressConversion, Ipv6TakesNumbersNamesAndScopes)
{
    Script script({&sockets_module_entry});
    // The kernel assigns the index when the link is made, so the expected scope is looked up and
    // not written as a number.
    unsigned v0 = if_nametoindex("v0");
    ASSERT_NE(v0, 0u);
    // A scope of 99 marks cases that must leave the field alone, which are those without a '%'.
    // Numeric scopes are taken as they are, even 0. A name with just an IPv4 entry must come back
    // as a mapped address, such as ::ffff:127.0.0.2.
    struct Case {
        const char *text;
        const char *address;
        unsigned scope_id;
    } cases[] = {
        {"::1", "::1", 99},
        {"fd00::1", "fd00::1", 99},
        {"fe80::1%2", "fe80::1", 2},
        {"fe80::1%99", "fe80::1", 99},
        {"fe80::1%0", "fe80::1", 0},
        {"fe80::1%v0", "fe80::1", v0},
        {"v6only.test", "fd00::5", 99},
        {"v4only.test", "::ffff:127.0.0.2", 99},
        {"localhost", "::ffff:127.0.0.1", 99},
    };
    for (const Case &c : cases) {
        php_socket sock = socket_of(AF_INET6);
        sockaddr_in6 sin6{};
        sin6.sin6_scope_id = 99;
        // A writable copy, as the routine takes a non-const pointer and the table holds string
        // literals.
        std::string text = c.text;
        int ok = 0;
        script.run([&] { ok = php_set_inet6_addr(&sin6, text.data(), &sock); });
        EXPECT_EQ(ok, 1) << c.text;
        EXPECT_EQ(text6(sin6.sin6_addr), c.address) << c.text;
        EXPECT_EQ(sin6.sin6_scope_id, c.scope_id) << c.text;
        EXPECT_EQ(sin6.sin6_family, 0);
        EXPECT_TRUE(script.take_diagnostics().empty()) << c.text;
    }
}

TEST_F(AddressConversion, Ipv6ScopesTheResolverRefusesFailTheLookup)
{
    // A text with '%' always goes through the resolver, which takes only interfaces that
    // exist and 32-bit numbers as scopes.
    Script script({&sockets_module_entry});
    // A negative number, an unknown interface, an empty scope, and 4294967298, which is 2**32 + 2
    // and would turn into scope 2 if it were cut to 32 bits.
    for (const char *text : {"fe80::1%-3", "fe80::1%nosuch", "fe80::1%", "fe80::1%4294967298"}) {
        php_socket sock = socket_of(AF_INET6);
        h_errno = TRY_AGAIN; // the resolver refuses these without a lookup that would set it
        sockaddr_in6 sin6{};
        std::string t = text;
        // Starts at 1, so the 0 expected below must come from the routine.
        int ok = 1;
        script.run([&] { ok = php_set_inet6_addr(&sin6, t.data(), &sock); });
        EXPECT_EQ(ok, 0) << text;
        EXPECT_EQ(sock.error, -10001) << text;
        EXPECT_EQ(script.take_diagnostics(), lookup_failure(-10001)) << text;
    }
}

TEST_F(AddressConversion, Ipv6LookupFailureKeepsTheResolversOwnNumber)
{
    Script script({&sockets_module_entry});
    // The unknown name is tried plain and with a valid numeric scope; the scope must not change
    // which error is reported.
    for (const char *text : {"nosuch.test", "nosuch.test%2"}) {
        php_socket sock = socket_of(AF_INET6);
        // An earlier lookup's error must not stand for this one.
        h_errno = TRY_AGAIN;
        sockaddr_in6 sin6{};
        std::string t = text;
        int ok = 1;
        script.run([&] { ok = php_set_inet6_addr(&sin6, t.data(), &sock); });
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(sock.error, -10001) << text;
        EXPECT_EQ(SOCKETS_G(last_error), -10001);
        EXPECT_EQ(script.take_diagnostics(), lookup_failure(-10001)) << text;
    }
}

// Unlike the two routines tested above, this one fills the whole address and its length, so the
// checks cover family, port and the remaining fields too.
TEST_F(AddressConversion, PicksTheFamilyOfTheSocket)
{
    Script script({&sockets_module_entry});
    sockaddr_storage ss;
    socklen_t len = 0;
    php_socket v4 = socket_of(AF_INET);
    char localhost[] = "localhost";
    // The 0xAA fill makes untouched bytes visible: a port or flow label of 0 afterwards proves
    // that the routine cleared it.
    memset(&ss, 0xAA, sizeof(ss));
    EXPECT_EQ(php_set_inet46_addr(reinterpret_cast<sockaddr *>(&ss), &len, localhost, &v4), 1);
    EXPECT_EQ(len, 16u);
    auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
    EXPECT_EQ(sin->sin_family, AF_INET);
    EXPECT_EQ(sin->sin_port, 0);
    EXPECT_EQ(text4(sin->sin_addr), "127.0.0.1");

    php_socket v6 = socket_of(AF_INET6);
    char scoped[] = "fe80::2%2";
    // Filled again, so that nothing written by the IPv4 call can pass for a result of the IPv6
    // one.
    memset(&ss, 0xAA, sizeof(ss));
    EXPECT_EQ(php_set_inet46_addr(reinterpret_cast<sockaddr *>(&ss), &len, scoped, &v6), 1);
    EXPECT_EQ(len, 28u);
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    EXPECT_EQ(sin6->sin6_family, AF_INET6);
    EXPECT_EQ(sin6->sin6_port, 0);
    EXPECT_EQ(sin6->sin6_flowinfo, 0u);
    EXPECT_EQ(sin6->sin6_scope_id, 2u);
    EXPECT_EQ(text6(sin6->sin6_addr), "fe80::2");
    EXPECT_TRUE(script.take_diagnostics().empty());

    // Failures leave storage and length as they were.
    sockaddr_storage before;
    memset(&ss, 0xAA, sizeof(ss));
    // The snapshot is compared over the full storage, which also catches a partial write made
    // before a failure was noticed.
    memcpy(&before, &ss, sizeof(ss));
    len = 77;
    php_socket unix_sock = socket_of(AF_UNIX);
    char nosuch[] = "nosuch.test";
    // First a name that resolves, but on a socket of neither IP family, then an unknown name for
    // each family. The expected warnings below follow this order.
    script.run([&] {
        EXPECT_EQ(php_set_inet46_addr(reinterpret_cast<sockaddr *>(&ss), &len, localhost, &unix_sock), 0);
        EXPECT_EQ(php_set_inet46_addr(reinterpret_cast<sockaddr *>(&ss), &len, nosuch, &v4), 0);
        EXPECT_EQ(php_set_inet46_addr(reinterpret_cast<sockaddr *>(&ss), &len, nosuch, &v6), 0);
    });
    EXPECT_EQ(len, 77u);
    EXPECT_EQ(memcmp(&ss, &before, sizeof(ss)), 0);
    std::vector<Diagnostic> expected{
        {E_WARNING, "IP address used in the context of an unexpected type of socket"}};
    expected.push_back(lookup_failure(-10001)[0]);
    expected.push_back(lookup_failure(-10001)[0]);
    EXPECT_EQ(script.take_diagnostics(), expected);
    EXPECT_EQ(unix_sock.error, 0); // a family mismatch keeps no number
}

// Runs the conversion from the script's side, through both bind and the "name" part of a message.
TEST_F(AddressConversion, ScriptsReachPeersByName)
{
    Script script({&sockets_module_entry});
    harness::Value receiver = script.call("socket_create", {AF_INET, SOCK_DGRAM, 0});
    ASSERT_TRUE(script.call("socket_bind", {receiver, "localhost", 0}).as_bool());
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    int fd = static_cast<php_socket *>(Z_RES_P(receiver.zv())->ptr)->bsd_socket;
    // The socket was bound to port 0, so the port to send to has to be read back from the kernel.
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    harness::Value sender = script.call("socket_create", {AF_INET, SOCK_DGRAM, 0});
    harness::Value msg =
        harness::Value::map({{"name", harness::Value::map({{"addr", "v4only.test"}, {"port", 1}})},
                             {"iov", harness::Value::list({"x"})}});
    // 127.0.0.2 is loopback too; the datagram goes nowhere but must be sent.
    EXPECT_EQ(script.call("socket_sendmsg", {sender, msg}).as_long(), 1);
    msg = harness::Value::map(
        {{"name", harness::Value::map({{"addr", "localhost"}, {"port", ntohs(bound.sin_port)}})},
         {"iov", harness::Value::list({"hi"})}});
    // The sender is not connected, so an unreachable-port reply to the first datagram doesn't
    // surface as an error on this send.
    EXPECT_EQ(script.call("socket_sendmsg", {sender, msg}).as_long(), 2);
    char buf[4];
    // Read from the raw descriptor without waiting: the loopback send has already queued the
    // datagram. The buffer is larger than the 2 bytes expected, so a longer one would show.
    EXPECT_EQ(recv(fd, buf, sizeof(buf), MSG_DONTWAIT), 2);
    msg = harness::Value::map(
        {{"name", harness::Value::map({{"addr", "nosuch.test"}})}, {"iov", harness::Value::list({"x"})}});
    EXPECT_EQ(script.call("socket_sendmsg", {sender, msg}).type(), IS_FALSE);
    std::vector<Diagnostic> diags = script.take_diagnostics();
    // One failed name gives two warnings: first the lookup's own, with the number, then the
    // message conversion's, which names the text and the wanted family.
    ASSERT_EQ(diags.size(), 2u);
    EXPECT_EQ(diags[0].message, "socket_sendmsg(): Host lookup failed [-10001]: Unknown host");
    EXPECT_NE(diags[1].message.find("could not resolve address 'nosuch.test' to get an AF_INET address"),
              std::string::npos)
        << diags[1].message;
}

} // namespace
