// What the library's link monitoring tells its listeners when something happens on a network
// link: the action, the interface and the address, kept as copies, with a text form for logs.
#ifndef HALVIK_LINKEVENT_H
#define HALVIK_LINKEVENT_H

#include <halvik/export.h>
#include <halvik/vaddress.h>
#include <halvik/vinterface.h>

#include <string>

namespace halvik
{

class HALVIK_API LinkEvent
{
  public:
    enum Action : int {
        ACTION_UNKNOWN = 0,
        ACTION_LINK_UP = 1,
        ACTION_LINK_DOWN = 2,
        ACTION_ADDRESS_ADDED = 3,
        ACTION_ADDRESS_REMOVED = 4,
    };

    LinkEvent(Action action, const vinterface &iface, const vaddress &addr);

    // Listeners may keep events of derived types behind a LinkEvent pointer.
    virtual ~LinkEvent();
    virtual const vinterface &getInterface() const;
    virtual const vaddress &getAddress() const;
    virtual Action getAction() const;
    // "interface: <interface>, action: <number>, address: <address>", no line end.
    virtual std::string toString() const;

  private:
    Action action;
    vinterface iface;
    vaddress addr;
};

} // namespace halvik

#endif
