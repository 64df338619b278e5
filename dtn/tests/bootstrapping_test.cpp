// The bootstrap unit against the recording core: readiness levels, the saved-nodes file in both
// directions, the DNS bootstrap and its messages.
#include "plumvex.h"
#include "compact_address.hpp"
#include "recording_core.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netdb.h>
#include <unistd.h>

namespace
{

std::string temp_path(const char *name)
{
    // The process id keeps test processes that run at the same time off each other's files. The
    // names passed in must therefore differ only within one process.
    return std::string(ADDONS_BINARY_DIR) + "/bootstrapping-" + name + "-" + std::to_string(getpid());
}

std::string write_file(const char *name, const std::string &bytes)
{
    std::string path = temp_path(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller hands the path to the loader.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened reads as an empty string, so it shows up as a
    // mismatch with the expected bytes.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Built by count because a string made from a literal would end at its first zero byte.
const std::string separator(20, '\0');

// Renders the recorded pings in call order, one line each, so a single string comparison checks
// number, order, family, length, address and port. A family that is neither IPv4 nor IPv6 prints
// as its raw number and cannot match an expected line.
std::string pings_text()
{
    std::string out;
    for (const auto &p : core.pings)
        out += std::to_string(p.family == AF_INET    ? 4
                              : p.family == AF_INET6 ? 6
                                                     : p.family) +
               " " + std::to_string(p.length) + " " + p.address + " " + std::to_string(p.port) + "\n";
    return out;
}

// ---- readiness ----

struct ReadyCase {
    bool sock4, sock6;
    int good4, good6;
    int fresh;       // level in a process that has never been ready
    int after_ready; // level once an earlier test saw 30 good nodes
};

// The families are judged one by one, not by their sum: 7 and 7 stay at level 0, while 8 and 0
// reach level 2 and 30 in one family reaches 3. Counts of a family whose socket is -1 are ignored,
// so 40 IPv4 nodes with IPv4 closed and 2 IPv6 nodes give 0. Having been ready before lifts a 0 to
// 1 and leaves the higher levels as they are.
TEST(Readiness, LevelFollowsTheGoodNodesOfTheOpenFamilies)
{
    const ReadyCase cases[] = {
        {true, true, 3, 10, 2, 2},  {true, true, 30, 0, 3, 3},  {true, true, 5, 5, 0, 1},
        {true, true, 0, 29, 2, 2},  {true, true, 7, 7, 0, 1},   {true, true, 8, 0, 2, 2},
        {false, true, 40, 2, 0, 1}, {true, false, 2, 40, 0, 1}, {false, false, 40, 40, 0, 1},
        {false, true, 0, 30, 3, 3},
    };
    for (const auto &c : cases) {
        plum_vex_context ctx;
        plum_vex_initstruct(&ctx);
        ctx.ipv4socket = c.sock4 ? 5 : -1;
        ctx.ipv6socket = c.sock6 ? 6 : -1;
        // The mark for having been ready lasts as long as the process, so each level is measured
        // in a child of its own. Run in one process, the first case with 30 nodes would turn the
        // later fresh zeros into ones.
        EXPECT_TRUE(in_child([&] {
            core.good4 = c.good4;
            core.good6 = c.good6;
            EXPECT_EQ(plum_vex_ready_for_work(&ctx), c.fresh);
        })) << c.good4
            << "/" << c.good6 << " fresh";
        EXPECT_TRUE(in_child([&] {
            core.good4 = 30;
            // A copy with IPv4 open lets the 30 IPv4 nodes count even in cases that close that
            // family. The mark gets set this way while ctx keeps the sockets of the case for the
            // measurement that follows.
            plum_vex_context both = ctx;
            both.ipv4socket = 5;
            ASSERT_EQ(plum_vex_ready_for_work(&both), 3);
            core.good4 = c.good4;
            core.good6 = c.good6;
            EXPECT_EQ(plum_vex_ready_for_work(&ctx), c.after_ready);
        })) << c.good4
            << "/" << c.good6 << " after ready";
    }
}

// ---- loading the saved-nodes file ----

struct LoadCase {
    const char *name;
    std::string bytes;
    std::string pings; // "family length address port" lines
};

// GoogleTest finds this through the namespace of LoadCase and prints the name in failure messages
// instead of dumping the object's bytes.
void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

class Load : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(Load, PingsEveryStoredNode)
{
    reset_core();
    std::string path = write_file(GetParam().name, GetParam().bytes);
    // The result is 0 for every case, including files without a full separator: a readable file
    // with nothing usable in it is not an error.
    EXPECT_EQ(plum_vex_load_prev_conf(path.c_str()), 0);
    EXPECT_EQ(pings_text(), GetParam().pings);
    unlink(path.c_str());
}

std::string many(int n4, int n6)
{
    std::string b;
    for (int i = 0; i < n4; i++)
        b += compact4(("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1)).c_str(),
                      7000 + i);
    b += separator;
    for (int i = 0; i < n6; i++)
        b += compact6(("fd00::" + std::to_string(i + 1)).c_str(), 8000 + i);
    return b;
}

// In port_1024 the zeros start at offset 5, inside the first record, whose port bytes are 04 00.
// Taking the separator there would lose that node and shift the IPv6 records by one byte, so it
// has to be found at a multiple of 6. In no_separator the run is 19 zeros, one short, and even the
// complete record before it is not pinged. The names also become test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, Load,
    ::testing::Values(
        LoadCase{"two_and_one",
                 compact4("127.0.0.1", 6881) + compact4("10.1.2.3", 4556) + separator + compact6("::1", 6882),
                 "4 16 127.0.0.1 6881\n4 16 10.1.2.3 4556\n6 28 ::1 6882\n"},
        // A port that is a multiple of 256 ends its record in a zero byte right before the
        // separator: the node is kept and the IPv6 records stay aligned.
        LoadCase{"port_1024",
                 compact4("10.0.0.1", 1024) + separator + compact6("fd00::1", 6881) +
                     compact6("fd00::2", 512),
                 "4 16 10.0.0.1 1024\n6 28 fd00::1 6881\n6 28 fd00::2 512\n"},
        LoadCase{"zero_address_byte_runs", compact4("10.0.0.0", 256) + compact4("0.0.0.1", 6881) + separator,
                 "4 16 10.0.0.0 256\n4 16 0.0.0.1 6881\n"},
        LoadCase{"separator_only", separator, ""}, LoadCase{"ten_bytes", std::string(10, '\0'), ""},
        LoadCase{"no_separator",
                 compact4("10.0.0.1", 6881) + std::string(19, '\0') + compact4("10.0.0.2", 6881), ""},
        LoadCase{"partial_ipv6_tail", separator + compact6("fd00::1", 6881) + "abc", "6 28 fd00::1 6881\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LoadLimits, AFileLongerThan7220BytesIsCutThere)
{
    reset_core();
    // 300 records of 6 bytes, the 20-byte separator and 300 records of 18 bytes make exactly 7220
    // bytes, so the extra fd00::dead record is the first thing past the limit.
    std::string path = write_file("long", many(300, 300) + compact6("fd00::dead", 1));
    EXPECT_EQ(plum_vex_load_prev_conf(path.c_str()), 0);
    // Fatal on purpose, since the checks below index up to 599.
    ASSERT_EQ(core.pings.size(), 600u);
    EXPECT_EQ(core.pings[299].address, "10.0.1.100");
    EXPECT_EQ(core.pings[599].address, "fd00::300");
    unlink(path.c_str());
}

TEST(LoadErrors, MissingFileIsMinusOne)
{
    reset_core();
    testing::internal::CaptureStderr();
    EXPECT_EQ(plum_vex_load_prev_conf(temp_path("missing").c_str()), -1);
    // Searching backwards from position 0 tests for a prefix, which leaves the rest of the message
    // free to vary.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("cannot read the given file", 0), 0u);
    EXPECT_TRUE(core.pings.empty());
}

// ---- saving ----

sockaddr_in node4(const char *ip, int port)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &s.sin_addr);
    s.sin_port = htons(uint16_t(port));
    return s;
}

sockaddr_in6 node6(const char *ip, int port)
{
    sockaddr_in6 s{};
    s.sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip, &s.sin6_addr);
    s.sin6_port = htons(uint16_t(port));
    return s;
}

// With no nodes at all the file still holds the separator, which is the form the loader accepts as
// an empty list.
TEST(Save, WritesIpv4RecordsSeparatorAndIpv6Records)
{
    struct Case {
        std::vector<sockaddr_in> v4;
        std::vector<sockaddr_in6> v6;
        std::string bytes;
    } cases[] = {
        {{}, {}, separator},
        {{node4("10.0.0.1", 1024)},
         {node6("fd00::1", 6881)},
         compact4("10.0.0.1", 1024) + separator + compact6("fd00::1", 6881)},
    };
    for (const auto &c : cases) {
        reset_core();
        core.nodes4 = c.v4;
        core.nodes6 = c.v6;
        std::string path = temp_path("save");
        EXPECT_EQ(plum_vex_save_conf(path.c_str()), 0);
        EXPECT_EQ(read_file(path), c.bytes);
        unlink(path.c_str());
    }
}

// Ten nodes too many in each family: the first 300 are kept, in the order the core gives them. The
// saved file then has the 7220 bytes the loader reads at most, so changing one limit without the
// other breaks the round trip.
TEST(Save, KeepsAtMost300NodesPerFamilyAndRoundTrips)
{
    reset_core();
    for (int i = 0; i < 310; i++) {
        core.nodes4.push_back(
            node4(("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1)).c_str(), 7000 + i));
        core.nodes6.push_back(node6(("fd00::" + std::to_string(i + 1)).c_str(), 8000 + i));
    }
    std::string path = temp_path("save300");
    EXPECT_EQ(plum_vex_save_conf(path.c_str()), 0);
    EXPECT_EQ(read_file(path), many(300, 300));
    EXPECT_EQ(plum_vex_load_prev_conf(path.c_str()), 0);
    EXPECT_EQ(core.pings.size(), 600u);
    unlink(path.c_str());
}

TEST(SaveErrors, UnopenablePathAndFullDevice)
{
    reset_core();
    testing::internal::CaptureStderr();
    // A regular file used as a directory makes the open fail whatever the user's rights, even for
    // root.
    EXPECT_EQ(plum_vex_save_conf("/etc/passwd/nodes"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("cannot open file to save actual nodes!", 0), 0u);

    // A full device: the writes fail once the stream's buffer is flushed; -1 either way.
    for (int i = 0; i < 300; i++)
        core.nodes6.push_back(node6(("fd00::" + std::to_string(i + 1)).c_str(), 8000 + i));
    testing::internal::CaptureStderr();
    // With no IPv4 nodes stored, the 5400 bytes of IPv6 records are what overruns a 4096-byte
    // stream buffer. The write error then surfaces while those are being written, hence the ipv6
    // message.
    EXPECT_EQ(plum_vex_save_conf("/dev/full"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to save actual ipv6"), std::string::npos);
}

// ---- DNS bootstrap ----

TEST(DnsBootstrap, TypeZeroResolvesNothing)
{
    reset_core();
    plum_vex_context ctx;
    plum_vex_initstruct(&ctx);
    ctx.type = 0;
    EXPECT_EQ(plum_vex_dns_bootstrap(&ctx, "127.0.0.1", nullptr), 0);
    EXPECT_TRUE(core.pings.empty());
}

TEST(DnsBootstrap, NumericNameWithoutServicePingsPort6881)
{
    reset_core();
    plum_vex_context ctx;
    plum_vex_initstruct(&ctx);
    ctx.type = 1;
    EXPECT_EQ(plum_vex_dns_bootstrap(&ctx, "127.0.0.1", nullptr), 0);
    EXPECT_EQ(pings_text(), "4 16 127.0.0.1 6881\n");
    // The recorder accumulates calls and pings_text prints the whole list, so the first ping has
    // to go before the second check.
    core.pings.clear();
    ctx.type = 2;
    EXPECT_EQ(plum_vex_dns_bootstrap(&ctx, "::1", "4556"), 0);
    EXPECT_EQ(pings_text(), "6 28 ::1 4556\n");
}

// The resolver's own code comes back unchanged here, unlike a failed ping, which gives -1.
TEST(DnsBootstrap, ResolutionFailureReturnsTheResolverCode)
{
    reset_core();
    plum_vex_context ctx;
    plum_vex_initstruct(&ctx);
    ctx.type = 1;
    // An unknown service fails at once, without asking any resolver.
    EXPECT_EQ(plum_vex_dns_bootstrap(&ctx, "localhost", "no-such-dtn-service"), EAI_SERVICE);
    EXPECT_TRUE(core.pings.empty());
    const std::string built_in = PLUMVEX_BOOTSTRAP_NAME;
    if (built_in.empty()) {
        // No default bootstrap name is configured: nothing is resolved.
        EXPECT_EQ(plum_vex_dns_bootstrap(&ctx, nullptr, nullptr), EAI_NONAME);
        EXPECT_TRUE(core.pings.empty());
    } else {
        // The name set at build time, on the default service, as if the caller had given both.
        int given = plum_vex_dns_bootstrap(&ctx, built_in.c_str(), "6881");
        // Kept before the list is cleared, for comparison with the call that relies on the
        // defaults. The result need not be 0, so a machine that cannot resolve the name still
        // passes if both calls fail alike.
        std::string pinged = pings_text();
        core.pings.clear();
        EXPECT_EQ(plum_vex_dns_bootstrap(&ctx, nullptr, nullptr), given);
        EXPECT_EQ(pings_text(), pinged);
    }
}

TEST(DnsBootstrap, FailedPingsAreReportedAndCounted)
{
    reset_core();
    core.ping_result = -1;
    plum_vex_context ctx;
    plum_vex_initstruct(&ctx);
    // Type 3 admits both families, so the same context serves the IPv6 name and the IPv4 name
    // below. Each numeric name yields one address, hence one error line, which shows the ping's
    // result, the host and the port in use.
    ctx.type = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(plum_vex_dns_bootstrap(&ctx, "::1", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR -1: host: ::1 : 6881\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(plum_vex_dns_bootstrap(&ctx, "127.0.0.1", "4556"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR -1: host: 127.0.0.1 : 4556\n");
}

TEST(Forwarders, PingAndInsertGoToTheCore)
{
    reset_core();
    sockaddr_in s = node4("10.0.0.5", 99);
    EXPECT_EQ(plum_vex_ping_node(reinterpret_cast<sockaddr *>(&s), sizeof s), 0);
    EXPECT_EQ(pings_text(), "4 16 10.0.0.5 99\n");
    unsigned char id[20] = {};
    // The 1 is the recording core's insert result passed through, not a status the layer makes up.
    EXPECT_EQ(plum_vex_insert_node(id, reinterpret_cast<sockaddr *>(&s), sizeof s), 1);
}

} // namespace
