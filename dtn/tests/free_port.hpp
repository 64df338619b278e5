// A UDP port for a test node that binds it itself, held for the test's whole life: the port
// lies outside the kernel's ephemeral range, so no bind to port 0 is ever given it, and a name
// claimed for it on the machine keeps two tests from picking the same one.
#pragma once

class HeldPort
{
  public:
    // Picks a port free on the IPv4 and IPv6 wildcard addresses; port() is 0 when none is.
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    int port() const { return port_; }

  private:
    int lock_fd_ = -1; // holds the port's claimed name
    int port_ = 0;
};
