// Two plumvex nodes, each in a process of its own, join a swarm of core nodes on loopback
// through a saved-nodes file, announce and look up an EID and reach each other with the DTN
// ping; a lying swarm node gets blacklisted by a random probe lookup.
#include "compact_address.hpp"
#include "dht.h"
#include "free_port.hpp"
#include "plumvex.h"
#include "swarm.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

std::vector<std::string> done_keys;

} // namespace

extern "C" void plum_vex_operation_done(const unsigned char *key)
{
    done_keys.emplace_back(reinterpret_cast<const char *>(key), 20);
}

namespace
{

using clock_type = std::chrono::steady_clock;

struct Report {
    int ok;
    int lookup_rc;
    int announce_rc;
    int ready;
    int blacklisted;
    int bad_ping_rc;
    int save_rc;
    unsigned long dtn_pings_received;
    unsigned long dtn_pongs_received;
    unsigned long dtn_pings_sent;
    char why[160];
};

std::string key_of(const char *eid)
{
    unsigned char k[20];
    dht_hash(k, 20, eid, int(strlen(eid)), "", 0, "", 0);
    return std::string(reinterpret_cast<char *>(k), 20);
}

// The application's loop: a datagram or a timer tick goes to plum_vex_periodic, until the
// condition holds or the time is up.
bool drive(plum_vex_context &ctx, int ms, const std::function<bool()> &until)
{
    auto end = clock_type::now() + std::chrono::milliseconds(ms);
    time_t tosleep = 0;
    while (clock_type::now() < end) {
        if (until()) return true;
        pollfd fds[2] = {{ctx.ipv4socket, POLLIN, 0}, {ctx.ipv6socket, POLLIN, 0}};
        int wait = tosleep > 0 ? 20 : 0;
        if (poll(fds, 2, wait) > 0) {
            for (auto &p : fds) {
                if (p.fd < 0 || !(p.revents & POLLIN)) continue;
                unsigned char buf[4096];
                sockaddr_storage from{};
                socklen_t fromlen = sizeof from;
                ssize_t n = recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
                if (n > 0)
                    plum_vex_periodic(&ctx, buf, size_t(n), reinterpret_cast<sockaddr *>(&from), int(fromlen),
                                      &tosleep);
            }
        } else {
            plum_vex_periodic(&ctx, nullptr, 0, nullptr, 0, &tosleep);
        }
    }
    return until();
}

// Writes the saved-nodes file as plumvex keeps it: IPv4 records, 20 zero bytes, IPv6 records.
std::string write_saved_nodes(dhtcore::Swarm &swarm, const std::string &name)
{
    std::string path =
        std::string(ADDONS_BINARY_DIR) + "/" + name + "-" + std::to_string(getpid()) + ".nodes";
    std::string bytes;
    for (const auto &a : swarm.addresses(AF_INET))
        bytes += a.compact();
    bytes.append(20, '\0');
    for (const auto &a : swarm.addresses(AF_INET6))
        bytes += a.compact();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct Child {
    pid_t pid = -1;
    int report_fd = -1;  // child -> parent
    int control_fd = -1; // parent -> child
};

// Runs body in a child process with fresh plumvex state; the child writes one Report.
Child spawn(dhtcore::Swarm &swarm, const std::function<void(Report &, int control)> &body)
{
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        swarm.forget();
        Report r{};
        body(r, down[0]);
        ssize_t w = write(up[1], &r, sizeof r);
        _exit(w == ssize_t(sizeof r) ? 0 : 1);
    }
    close(up[1]);
    close(down[0]);
    return Child{pid, up[0], down[1]};
}

bool read_report(Child &c, Report &r, int ms)
{
    pollfd p{c.report_fd, POLLIN, 0};
    bool got = poll(&p, 1, ms) > 0 && read(c.report_fd, &r, sizeof r) == ssize_t(sizeof r);
    if (!got) kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
    close(c.report_fd);
    close(c.control_fd);
    return got;
}

bool start_node(plum_vex_context &ctx, int type, int port, const std::string &nodes, Report &r)
{
    plum_vex_initstruct(&ctx);
    ctx.type = type;
    ctx.port = port;
    ctx.bind4 = "127.0.0.1";
    ctx.bind6 = "::1";
    if (plum_vex_init_sockets(&ctx) != 0) {
        plum_vex_close_sockets(&ctx);
        snprintf(r.why, sizeof r.why, "sockets not set up on port %d", port);
        return false;
    }
    if (plum_vex_init(&ctx) < 0) {
        snprintf(r.why, sizeof r.why, "core not started");
        return false;
    }
    if (plum_vex_load_prev_conf(nodes.c_str()) != 0) {
        snprintf(r.why, sizeof r.why, "saved nodes not loaded");
        return false;
    }
    if (!drive(ctx, 5000, [&] { return plum_vex_ready_for_work(&ctx) >= 2; })) {
        snprintf(r.why, sizeof r.why, "never ready");
        return false;
    }
    r.ready = plum_vex_ready_for_work(&ctx);
    return true;
}

void finish_node(plum_vex_context &ctx, Report &r)
{
    dht_stats st{};
    dht_get_stats(&st);
    r.dtn_pings_received = st.dtn_pings_received;
    r.dtn_pongs_received = st.dtn_pongs_received;
    r.dtn_pings_sent = st.dtn_pings_sent;
    plum_vex_uninit();
    plum_vex_close_sockets(&ctx);
}

struct Scenario {
    const char *name;
    bool v4, v6;
    int type;
};

void PrintTo(const Scenario &c, std::ostream *os)
{
    *os << c.name;
}

class AnnounceAndLookUp : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(AnnounceAndLookUp, FindsTheAnnouncingNodeAndPingsIt)
{
    const Scenario &sc = GetParam();
    dhtcore::Swarm swarm;
    ASSERT_TRUE(swarm.open(40, sc.v4, sc.v6));
    swarm.connect_all();
    std::string nodes = write_saved_nodes(swarm, sc.name);
    std::string saved_by_a = nodes + ".a";
    ASSERT_GT(swarm.start(), 0);
    const char *eid = "dtn://node-a/inbox";
    int families = (sc.v4 ? 1 : 0) + (sc.v6 ? 1 : 0);
    HeldPort port_a, port_b;
    ASSERT_NE(port_a.port(), 0);
    ASSERT_NE(port_b.port(), 0);

    Child a = spawn(swarm, [&](Report &r, int control) {
        plum_vex_context ctx;
        if (!start_node(ctx, sc.type, port_a.port(), nodes, r)) return;
        r.announce_rc = plum_vex_announce(&ctx, reinterpret_cast<const unsigned char *>(eid), strlen(eid), 1);
        std::string key = key_of(eid);
        auto announced = [&] {
            int n = 0;
            for (const auto &k : done_keys)
                n += k == key;
            return n >= families;
        };
        if (!drive(ctx, 5000, announced)) {
            snprintf(r.why, sizeof r.why, "announcement search never ended");
            return;
        }
        // Serve until the parent says stop (a byte or a closed pipe), then save the nodes. The
        // parent waits up to 40 s for B, and B may look up for most of that on a loaded machine:
        // A serves as long, or B's verdict would depend on how fast it ran.
        drive(ctx, 45000, [&] {
            pollfd p{control, POLLIN, 0};
            return poll(&p, 1, 0) > 0;
        });
        r.save_rc = plum_vex_save_conf(saved_by_a.c_str());
        finish_node(ctx, r);
        r.ok = 1;
    });
    Child b = spawn(swarm, [&](Report &r, int) {
        plum_vex_context ctx;
        if (!start_node(ctx, sc.type, port_b.port(), nodes, r)) return;
        ctx.minimum_rating = 2; // two swarm nodes must agree before A is contacted
        std::string key = key_of(eid);
        // The announcement may still be on its way (A starts beside B, and a loaded machine
        // slows it): look up until A answers a DTN ping, for a time rather than a number of
        // tries, since a lookup that finds nothing ends in milliseconds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        while (!r.ok && std::chrono::steady_clock::now() < deadline) {
            size_t before = done_keys.size();
            r.lookup_rc = plum_vex_lookup(&ctx, reinterpret_cast<const unsigned char *>(eid), strlen(eid));
            drive(ctx, 3000, [&] {
                dht_stats st{};
                dht_get_stats(&st);
                if (st.dtn_pongs_received > 0) return true;
                // A search that ended without pinging anyone is retried; after a ping, the
                // answer is awaited.
                int ended = 0;
                for (size_t i = before; i < done_keys.size(); i++)
                    ended += done_keys[i] == key;
                return ended >= families && st.dtn_pings_sent == 0;
            });
            dht_stats st{};
            dht_get_stats(&st);
            r.ok = st.dtn_pongs_received > 0;
            if (!r.ok) drive(ctx, 100, [] { return false; }); // give A's announcement time to land
        }
        finish_node(ctx, r);
    });

    Report rb{}, ra{};
    ASSERT_TRUE(read_report(b, rb, 40000)) << "node B hung";
    char stop = 's';
    ASSERT_EQ(write(a.control_fd, &stop, 1), 1);
    ASSERT_TRUE(read_report(a, ra, 15000)) << "node A hung";
    swarm.stop();

    EXPECT_TRUE(ra.ok) << ra.why;
    EXPECT_TRUE(rb.ok) << rb.why;
    EXPECT_GE(ra.ready, 2);
    EXPECT_GE(rb.ready, 2);
    EXPECT_GT(ra.announce_rc, 0) << "a ready node's announcement starts a search";
    EXPECT_GT(rb.lookup_rc, 0);
    EXPECT_GE(rb.dtn_pings_sent, 1u);
    EXPECT_GE(rb.dtn_pongs_received, 1u);
    EXPECT_GE(ra.dtn_pings_received, 1u) << "the DTN ping reached the announcing node";

    // A saved its good nodes: the file is laid out as the saved-nodes format says, and every
    // record is one of the swarm's addresses, or B's (B queried A, and A may count it good).
    EXPECT_EQ(ra.save_rc, 0);
    std::ifstream in(saved_by_a, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> known4, known6;
    for (const auto &x : swarm.addresses(AF_INET))
        known4.push_back(x.compact());
    for (const auto &x : swarm.addresses(AF_INET6))
        known6.push_back(x.compact());
    known4.push_back(compact4("127.0.0.1", port_b.port()));
    known6.push_back(compact6("::1", port_b.port()));
    size_t n4 = 0;
    while (n4 * 6 + 20 <= bytes.size() && bytes.compare(n4 * 6, 20, std::string(20, '\0')) != 0)
        n4++;
    ASSERT_LE(n4 * 6 + 20, bytes.size());
    size_t rest = bytes.size() - n4 * 6 - 20;
    EXPECT_EQ(rest % 18, 0u);
    EXPECT_EQ(n4 > 0, sc.v4);
    EXPECT_EQ(rest > 0, sc.v6);
    for (size_t i = 0; i < n4; i++)
        EXPECT_NE(std::find(known4.begin(), known4.end(), bytes.substr(i * 6, 6)), known4.end());
    for (size_t i = 0; i < rest / 18; i++)
        EXPECT_NE(std::find(known6.begin(), known6.end(), bytes.substr(n4 * 6 + 20 + i * 18, 18)),
                  known6.end());
    unlink(nodes.c_str());
    unlink(saved_by_a.c_str());
}

INSTANTIATE_TEST_SUITE_P(Loopback, AnnounceAndLookUp,
                         ::testing::Values(Scenario{"ipv4", true, false, 1}, Scenario{"ipv6", false, true, 2},
                                           Scenario{"dual", true, true, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Blacklist, RandomProbeCatchesANodeThatAnswersEveryLookupWithValues)
{
    dhtcore::Swarm swarm;
    ASSERT_TRUE(swarm.open(12, true, false));
    swarm.node(0).set_answer_all_values(true);
    swarm.connect_all();
    std::string nodes = write_saved_nodes(swarm, "blacklist");
    dhtcore::Addr liar = swarm.addresses(AF_INET)[0];
    ASSERT_GT(swarm.start(), 0);

    Child b = spawn(swarm, [&](Report &r, int) {
        plum_vex_context ctx;
        plum_vex_blacklist(1);
        HeldPort port;
        if (!start_node(ctx, 1, port.port(), nodes, r)) return;
        // A probe visits most of a small swarm; a few probes are sure to ask the liar.
        for (int attempt = 0; attempt < 10 && plum_vex_blacklisted_nodes() == 0; attempt++) {
            size_t before = done_keys.size();
            plum_vex_start_random_lookup(&ctx);
            drive(ctx, 3000, [&] { return done_keys.size() > before; });
        }
        r.blacklisted = plum_vex_blacklisted_nodes();
        r.ok = dht_blacklisted(reinterpret_cast<const sockaddr *>(&liar.ss), int(liar.len)) != 0;
        r.bad_ping_rc = plum_vex_ping_node(reinterpret_cast<const sockaddr *>(&liar.ss), int(liar.len));
        finish_node(ctx, r);
    });
    Report r{};
    ASSERT_TRUE(read_report(b, r, 40000));
    swarm.stop();
    unlink(nodes.c_str());
    EXPECT_EQ(r.blacklisted, 1) << r.why;
    EXPECT_TRUE(r.ok) << "the liar's address is the one blacklisted";
    EXPECT_LT(r.bad_ping_rc, 0) << "the core sends nothing to a blacklisted node";
    EXPECT_EQ(r.dtn_pings_sent, 0u) << "values for a probe id are never contacted";
}

TEST(DnsBootstrap, PingsTheResolvedAddressAndTheNodeBecomesGood)
{
    dhtcore::Swarm swarm;
    ASSERT_TRUE(swarm.open(1, true, false));
    std::string port = std::to_string(swarm.addresses(AF_INET)[0].port());
    ASSERT_GT(swarm.start(), 0);
    Child b = spawn(swarm, [&](Report &r, int) {
        plum_vex_context ctx;
        plum_vex_initstruct(&ctx);
        ctx.type = 1;
        HeldPort held;
        ctx.port = held.port();
        ctx.bind4 = "127.0.0.1";
        if (plum_vex_init_sockets(&ctx) != 0 || plum_vex_init(&ctx) < 0) return;
        r.lookup_rc = plum_vex_dns_bootstrap(&ctx, "localhost", port.c_str());
        r.ok = drive(ctx, 3000, [] {
            int good = 0;
            plum_vex_nodes(AF_INET, &good, nullptr);
            return good == 1;
        });
        finish_node(ctx, r);
    });
    Report r{};
    ASSERT_TRUE(read_report(b, r, 10000));
    swarm.stop();
    EXPECT_EQ(r.lookup_rc, 0) << "every ping was sent";
    EXPECT_TRUE(r.ok) << "the bootstrap node answered and is a good node";
}

} // namespace
