// A network address as the library passes it around: the address text, the service (port) text,
// the scope (the interface name of a link-local IPv6 address) and the address family.
#ifndef HALVIK_VADDRESS_H
#define HALVIK_VADDRESS_H

#include <halvik/export.h>

#include <cstdint>
#include <string>

namespace halvik
{

class HALVIK_API vaddress
{
  public:
    vaddress();
    // An empty family is taken from the text: IPv6 when it holds a ':', else IPv4.
    explicit vaddress(const std::string &address, const std::string &service = "", uint16_t family = 0,
                      const std::string &scope = "");
    vaddress(const vaddress &other);
    vaddress &operator=(const vaddress &other);
    virtual ~vaddress();

    const std::string &address() const;
    const std::string &service() const;
    const std::string &scope() const;
    uint16_t family() const;

    // "192.0.2.1", "192.0.2.1:4556", "fe80::1%eth0", "[fe80::1%eth0]:4556".
    std::string toString() const;

  private:
    std::string _address;
    std::string _service;
    std::string _scope;
    uint16_t _family;
};

} // namespace halvik

#endif
