// Fuzz target: one datagram from a peer, as plum_vex_periodic hands it to the core. The node has
// a search and pings outstanding, so replies reach the search and ping paths too. Nothing leaves
// the process: the node's sends go to a sink.
#include "dhtnode.hpp"

#include "testkit/fuzz_check.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>

namespace
{

long sink(void *, int, const void *buf, size_t len, const sockaddr *, socklen_t)
{
    // Touch every byte sent, so that a message built past its buffer shows.
    volatile unsigned char sum = 0;
    for (size_t i = 0; i < len; i++)
        sum = static_cast<unsigned char>(sum + static_cast<const unsigned char *>(buf)[i]);
    return long(len);
}

void events(void *, int event, const unsigned char *key, const void *data, size_t len, const sockaddr *from,
            int fromlen)
{
    volatile unsigned char sum = key[0] ^ key[19];
    for (size_t i = 0; i < len; i++)
        sum = static_cast<unsigned char>(sum + static_cast<const unsigned char *>(data)[i]);
    if (from)
        sum = static_cast<unsigned char>(sum + reinterpret_cast<const unsigned char *>(from)[fromlen - 1]);
    FUZZ_CHECK(!((event == DHT_EVENT_VALUES && len % 6) || (event == DHT_EVENT_VALUES6 && len % 18)));
}

sockaddr_storage peer(int i)
{
    sockaddr_storage ss{};
    if (i % 2 == 0) {
        auto &s = reinterpret_cast<sockaddr_in &>(ss);
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        s.sin_port = htons(uint16_t(7000 + i));
    } else {
        auto &s = reinterpret_cast<sockaddr_in6 &>(ss);
        s.sin6_family = AF_INET6;
        s.sin6_addr = in6addr_loopback;
        s.sin6_port = htons(uint16_t(7000 + i));
    }
    return ss;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    unsigned char id[20] = {0x80};
    dhtcore::DhtNode node(id);
    node.set_send(sink, nullptr);
    node.set_socket(AF_INET, 1000);
    node.set_socket(AF_INET6, 1001);
    for (int i = 0; i < 8; i++) {
        unsigned char nid[20];
        memset(nid, 0x10 * i + 1, sizeof nid);
        sockaddr_storage ss = peer(i);
        node.insert(nid, reinterpret_cast<sockaddr *>(&ss), sizeof ss);
    }
    unsigned char target[20];
    memset(target, 0x42, sizeof target);
    // Transaction ids 1 to 3 and 4 to 6 go to the searches, 7 and 8 to the pings.
    node.search(target, 4556, AF_INET, events, nullptr);
    node.search(target, 0, AF_INET6, events, nullptr);
    sockaddr_storage p0 = peer(0), p1 = peer(1);
    node.ping(reinterpret_cast<sockaddr *>(&p0), sizeof(sockaddr_in));
    node.ping_dtn(reinterpret_cast<sockaddr *>(&p1));

    // The first byte picks the sender (one of the known peers, or a stranger); the rest is the
    // datagram, handed over in a buffer of exactly its size.
    int who = data[0] % 10;
    sockaddr_storage from = peer(who);
    std::vector<uint8_t> datagram(data + 1, data + size);
    node.handle(datagram.empty() ? nullptr : datagram.data(), datagram.size(),
                reinterpret_cast<sockaddr *>(&from),
                from.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6), events, nullptr);
    node.tick(events, nullptr);
    return 0;
}
