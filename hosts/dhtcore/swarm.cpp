// Loopback swarm of core nodes, served from one poll loop (in this process or a child).
#include "swarm.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dhtcore
{
namespace
{

// Runs many DHT nodes over real loopback sockets. open binds them through this helper, connect_all
// makes them ping each other, and run moves datagrams from the sockets into each node's handle and
// calls tick now and then. start forks a child that loops in run on the same sockets, while the
// parent keeps only the bookkeeping until stop kills the child.
int bind_loopback(int af)
{
    int fd = socket(af, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage ss{};
    socklen_t len;
    if (af == AF_INET) {
        auto &s4 = reinterpret_cast<sockaddr_in &>(ss);
        s4.sin_family = AF_INET;
        s4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof s4;
    } else {
        int one = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto &s6 = reinterpret_cast<sockaddr_in6 &>(ss);
        s6.sin6_family = AF_INET6;
        s6.sin6_addr = in6addr_loopback;
        len = sizeof s6;
    }
    int buf = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

Swarm::~Swarm()
{
    // The child goes first, as it holds copies of the descriptors closed below.
    stop();
    for (auto &m : nodes_) {
        if (m.fd4 >= 0) close(m.fd4);
        if (m.fd6 >= 0) close(m.fd6);
    }
}

bool Swarm::open(int n, bool v4, bool v6)
{
    for (int i = 0; i < n; i++) {
        unsigned char id[20];
        dht_random_bytes(id, sizeof id);
        Member m;
        m.node = std::make_unique<DhtNode>(id);
        // A family that was not asked for keeps its descriptor at -1, which the rest of the class
        // skips.
        if (v4 && (m.fd4 = bind_loopback(AF_INET)) < 0) return false;
        if (v6 && (m.fd6 = bind_loopback(AF_INET6)) < 0) return false;
        m.node->set_socket(AF_INET, m.fd4);
        m.node->set_socket(AF_INET6, m.fd6);
        nodes_.push_back(std::move(m));
    }
    return true;
}

std::vector<Addr> Swarm::addresses(int af) const
{
    std::vector<Addr> out;
    for (const auto &m : nodes_) {
        int fd = af == AF_INET ? m.fd4 : m.fd6;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        Addr a;
        // The sockets were bound to port 0, so only the kernel knows the port it chose.
        if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0 &&
            a.set(reinterpret_cast<sockaddr *>(&ss), len))
            out.push_back(a);
    }
    return out;
}

void Swarm::connect_all()
{
    for (int af : {AF_INET, AF_INET6}) {
        auto addrs = addresses(af);
        // Below, addrs[j] must belong to nodes_[j], or i != j would not keep a node from pinging
        // itself. One missing address shifts the indexes, so the family is skipped.
        if (addrs.size() != nodes_.size()) continue;
        for (size_t i = 0; i < nodes_.size(); i++) {
            for (size_t j = 0; j < addrs.size(); j++)
                if (i != j)
                    nodes_[i].node->ping(reinterpret_cast<const sockaddr *>(&addrs[j].ss), addrs[j].len);
            // Serve as we go, so that no socket buffer overflows with a large swarm.
            run(0);
        }
    }
    run(200);
}

void Swarm::run(int ms)
{
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + std::chrono::milliseconds(ms);
    std::vector<pollfd> fds;
    // Parallel to fds: owner[i] is the node behind fds[i].
    std::vector<DhtNode *> owner;
    for (auto &m : nodes_)
        for (int fd : {m.fd4, m.fd6})
            if (fd >= 0) {
                fds.push_back(pollfd{fd, POLLIN, 0});
                owner.push_back(m.node.get());
            }
    auto last_tick = clock::now();
    do {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        // Waits at most 50 ms so that the timer check below still runs on quiet sockets. With ms 0
        // it does not wait, yet the loop makes one full pass.
        int n = poll(fds.data(), fds.size(), int(left < 0 ? 0 : left > 50 ? 50 : left));
        for (size_t i = 0; n > 0 && i < fds.size(); i++) {
            if (!(fds[i].revents & POLLIN)) continue;
            // The cap keeps one busy socket from starving the others; what is left makes the next
            // poll return at once.
            for (int k = 0; k < 256; k++) {
                unsigned char buf[4096];
                sockaddr_storage from{};
                socklen_t fromlen = sizeof from;
                ssize_t got =
                    recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
                if (got <= 0) break;
                owner[i]->handle(buf, size_t(got), reinterpret_cast<sockaddr *>(&from), fromlen, nullptr,
                                 nullptr);
            }
        }
        if (clock::now() - last_tick > std::chrono::milliseconds(200)) {
            for (auto &m : nodes_)
                m.node->tick(nullptr, nullptr);
            last_tick = clock::now();
        }
    } while (clock::now() < end);
}

pid_t Swarm::start()
{
    pid_t parent = getpid();
    child_ = fork();
    if (child_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come.
        if (getppid() != parent) _exit(0);
        // Bounded even if nobody stops it: a test or benchmark is over long before.
        for (int second = 0; second < 300; second++)
            run(1000);
        // Skips the exit handlers and static destructors copied from the parent.
        _exit(0);
    }
    return child_;
}

void Swarm::stop()
{
    // After a failed fork child_ is -1, and kill would take that as every process it may signal.
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }
}

void Swarm::forget()
{
    // The running child is a sibling here, so the destructor must not kill it. The -1 descriptors
    // below likewise keep it from closing numbers that may have been reused.
    child_ = -1;
    for (auto &m : nodes_) {
        if (m.fd4 >= 0) close(m.fd4);
        if (m.fd6 >= 0) close(m.fd6);
        m.fd4 = m.fd6 = -1;
    }
}

} // namespace dhtcore
