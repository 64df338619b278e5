// Network addresses as texts, with the family they belong to.
#include <halvik/vaddress.h>

#include <sys/socket.h>

namespace halvik
{

vaddress::vaddress() : _family(AF_UNSPEC) {}

vaddress::vaddress(const std::string &address, const std::string &service, uint16_t family,
                   const std::string &scope)
    : _address(address), _service(service), _scope(scope), _family(family)
{
    if (_family == AF_UNSPEC && !_address.empty())
        _family = _address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
}

vaddress::vaddress(const vaddress &other) = default;
vaddress &vaddress::operator=(const vaddress &other) = default;
vaddress::~vaddress() = default;

const std::string &vaddress::address() const
{
    return _address;
}
const std::string &vaddress::service() const
{
    return _service;
}
const std::string &vaddress::scope() const
{
    return _scope;
}
uint16_t vaddress::family() const
{
    return _family;
}

std::string vaddress::toString() const
{
    std::string host = _address;
    if (!_scope.empty()) host += "%" + _scope;
    if (_service.empty()) return host;
    // An IPv6 address has colons of its own, so the port is set off by brackets.
    if (_family == AF_INET6) return "[" + host + "]:" + _service;
    return host + ":" + _service;
}

} // namespace halvik
