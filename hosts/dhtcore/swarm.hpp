// A swarm of passive DHT nodes on loopback in one process, for tests and benchmarks: each node
// has its own sockets on 127.0.0.1 and/or ::1 and all of them are served from one poll loop.
#pragma once
#include "dhtnode.hpp"

#include <memory>
#include <sys/types.h>
#include <vector>

namespace dhtcore
{

class Swarm
{
  public:
    ~Swarm();
    // Binds n nodes on ephemeral loopback ports; false if a socket cannot be had.
    bool open(int n, bool v4, bool v6);
    DhtNode &node(size_t i) { return *nodes_[i].node; }
    size_t size() const { return nodes_.size(); }
    std::vector<Addr> addresses(int af) const;
    // Every node pings every other one, and the replies are served, so that tables fill.
    void connect_all();
    // Serves datagrams and timers for about ms milliseconds.
    void run(int ms);
    // Serves in a child process until stop(); the parent keeps the addresses.
    pid_t start();
    void stop();
    // In another child after fork: drops the swarm's descriptors without touching the swarm.
    void forget();

  private:
    struct Member {
        std::unique_ptr<DhtNode> node;
        int fd4 = -1, fd6 = -1;
    };
    std::vector<Member> nodes_;
    pid_t child_ = -1;
};

} // namespace dhtcore
