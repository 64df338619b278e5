// Held test ports: a byte-range lock per port in one file, taken on the open file description,
// so that a forked child that uses the port holds it with its parent.
#include "free_port.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const char lock_file[] = "/tmp/addons-test-udp-ports.lock";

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

bool lock_port(int fd, int port, short type)
{
    struct flock l {
    };
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = port;
    l.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

} // namespace

HeldPort::HeldPort()
{
    int first = 0, count = 0;
    if (!window(first, count)) return;
    lock_fd_ = open(lock_file, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ < 0) return;
    int start = int(getpid()) % count;
    for (int i = 0; i < count; i++) {
        int port = first + (start + i) % count;
        if (!lock_port(lock_fd_, port, F_WRLCK)) continue;
        if (bindable(port)) {
            port_ = port;
            return;
        }
        lock_port(lock_fd_, port, F_UNLCK);
    }
}

HeldPort::~HeldPort()
{
    if (lock_fd_ >= 0) close(lock_fd_);
}
