// Held test ports: one abstract UNIX socket name per port, bound for as long as the port is held.
// The name is shared by every test program of every build and user on the machine, leaves no
// file behind, and is released only when the last descriptor goes, so that a forked child that
// uses the port holds it with its parent.
#include "free_port.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// The ports no bind to port 0 is given: a window below the ephemeral range, or above it.
bool window(int &first, int &count)
{
    int low = 32768, high = 60999;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
        fclose(f);
    }
    count = 4096;
    if (low - count >= 1024) {
        first = low - count;
        return true;
    }
    if (high + count <= 65535) {
        first = high + 1;
        return true;
    }
    return false;
}

bool bindable(int port)
{
    int s4 = socket(AF_INET, SOCK_DGRAM, 0);
    int s6 = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(uint16_t(port));
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(uint16_t(port));
    int one = 1;
    bool ok = s4 >= 0 && s6 >= 0 && setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) == 0 &&
              bind(s4, reinterpret_cast<sockaddr *>(&a4), sizeof a4) == 0 &&
              bind(s6, reinterpret_cast<sockaddr *>(&a6), sizeof a6) == 0;
    if (s4 >= 0) close(s4);
    if (s6 >= 0) close(s6);
    return ok;
}

// The port's name, or -1 when another test holds it.
int claim(int port)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Abstract name; its length counts the terminating zero, which qemu-user would otherwise
    // add to it, so that emulated and native tests claim the same names.
    int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "addons-test-udp-port-%d", port);
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

HeldPort::HeldPort()
{
    int first = 0, count = 0;
    if (!window(first, count)) return;
    int start = int(getpid()) % count;
    for (int i = 0; i < count; i++) {
        int port = first + (start + i) % count;
        int fd = claim(port);
        if (fd < 0) continue;
        if (bindable(port)) {
            lock_fd_ = fd;
            port_ = port;
            return;
        }
        close(fd);
    }
}

HeldPort::~HeldPort()
{
    if (lock_fd_ >= 0) close(lock_fd_);
}
