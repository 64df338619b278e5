// Network interfaces of the host, known by name.
#include <halvik/vinterface.h>

namespace halvik
{

// Holds a network interface as nothing more than its name: two compare equal when their names
// match exactly, and one built without a name is empty and prints as "".
vinterface::vinterface() = default;
vinterface::vinterface(const std::string &name) : _name(name) {}
vinterface::vinterface(const vinterface &other) = default;
vinterface &vinterface::operator=(const vinterface &other) = default;
vinterface::~vinterface() = default;

bool vinterface::empty() const
{
    return _name.empty();
}

bool vinterface::operator==(const vinterface &other) const
{
    return _name == other._name;
}

std::string vinterface::toString() const
{
    return _name;
}

} // namespace halvik
