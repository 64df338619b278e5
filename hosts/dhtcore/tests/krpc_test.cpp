// The core against an independent peer written in Python from the mainline protocol: every
// query a standard node sends gets a standard answer, and a standard node that refuses the DTN
// ping with "Method Unknown" is tolerated.
#include "dht.h"
#include "swarm.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{

const std::string peer_script = std::string(ADDONS_SOURCE_DIR) + "/hosts/dhtcore/tests/krpc_peer.py";

TEST(Krpc, AnswersEveryStandardQueryAsTheProtocolSays)
{
    dhtcore::Swarm swarm;
    ASSERT_TRUE(swarm.open(5, true, true));
    swarm.connect_all();
    auto v4 = swarm.addresses(AF_INET);
    auto v6 = swarm.addresses(AF_INET6);
    ASSERT_GT(swarm.start(), 0);
    std::string cmd = "python3 " + peer_script + " query 127.0.0.1 " + std::to_string(v4[0].port()) + " " +
                      std::to_string(v6[0].port()) + " " + std::to_string(v4[1].port());
    int rc = system(cmd.c_str());
    swarm.stop();
    EXPECT_EQ(rc, 0) << cmd;
}

TEST(Krpc, PeerWithoutTheDtnPingIsTolerated)
{
    FILE *peer = popen(("python3 " + peer_script + " serve").c_str(), "r");
    ASSERT_NE(peer, nullptr);
    int port = 0;
    ASSERT_EQ(fscanf(peer, "%d", &port), 1);

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self), 0);
    unsigned char id[20];
    dht_random_bytes(id, sizeof id);
    ASSERT_GE(dht_init(fd, -1, id, nullptr), 0);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    ASSERT_EQ(dht_ping_node(reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    // Only the length of the address's family counts: a wrong length changes nothing.
    ASSERT_EQ(dht_ping_dtn_node(reinterpret_cast<sockaddr *>(&to), 0), 0);

    auto serve = [&](int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            time_t tosleep;
            if (poll(&p, 1, 20) > 0) {
                unsigned char buf[2048];
                sockaddr_storage from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
                dht_periodic(buf, size_t(n), reinterpret_cast<sockaddr *>(&from), int(len), &tosleep, nullptr,
                             nullptr, nullptr);
            } else {
                dht_periodic(nullptr, 0, nullptr, 0, &tosleep, nullptr, nullptr, nullptr);
            }
        }
    };
    // Past the query timeout: a refused DTN ping must not count against the node.
    serve(1500);
    int good = 0, dubious = 0;
    dht_nodes(AF_INET, &good, &dubious, nullptr, nullptr);
    dht_stats st{};
    dht_get_stats(&st);
    EXPECT_EQ(good, 1);
    EXPECT_EQ(dubious, 0);
    EXPECT_EQ(st.dtn_pings_sent, 1u);
    EXPECT_EQ(st.dtn_pongs_received, 0u);

    // Unroutable DTN ping targets are refused.
    sockaddr_in bad = to;
    bad.sin_port = 0;
    EXPECT_LT(dht_ping_dtn_node(reinterpret_cast<sockaddr *>(&bad), sizeof bad), 0);
    bad = to;
    bad.sin_addr.s_addr = htonl(0xE0000001);
    EXPECT_LT(dht_ping_dtn_node(reinterpret_cast<sockaddr *>(&bad), sizeof bad), 0);

    dht_uninit();
    close(fd);
    pclose(peer);
}

} // namespace
