// Link events: immutable copies of what happened, where, and to which address.
#include "LinkEvent.h"

namespace halvik
{

LinkEvent::LinkEvent(Action action, const vinterface &iface, const vaddress &addr)
    : action(action), iface(iface), addr(addr)
{
}

LinkEvent::~LinkEvent() = default;

const vinterface &LinkEvent::getInterface() const
{
    return iface;
}

const vaddress &LinkEvent::getAddress() const
{
    return addr;
}

LinkEvent::Action LinkEvent::getAction() const
{
    return action;
}

std::string LinkEvent::toString() const
{
    return "interface: " + iface.toString() + ", action: " + std::to_string(static_cast<int>(action)) +
           ", address: " + addr.toString();
}

} // namespace halvik
