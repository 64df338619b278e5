// Link events as a listener meets them: their text form for the log, the copies they keep of the
// interface and the address, and their release through a LinkEvent pointer.
#include "LinkEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

// Live allocations of the whole process, so a test can see that an event gives back the copies
// it made (the texts used are long enough to live on the heap).
namespace
{
std::atomic<long> live_allocations{0};
}

void *operator new(std::size_t size)
{
    void *p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    ++live_allocations;
    return p;
}

void operator delete(void *p) noexcept
{
    if (!p) return;
    --live_allocations;
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    operator delete(p);
}

namespace
{

using halvik::LinkEvent;
using halvik::vaddress;
using halvik::vinterface;

struct Text {
    LinkEvent::Action action;
    vinterface iface;
    vaddress addr;
    std::string text;
};

TEST(LinkEvent, text_form_names_interface_action_and_address)
{
    const Text cases[] = {
        {LinkEvent::ACTION_LINK_DOWN, vinterface("eth0"), vaddress("192.0.2.7"),
         "interface: eth0, action: 2, address: 192.0.2.7"},
        {LinkEvent::ACTION_UNKNOWN, vinterface("wlan0"), vaddress("192.0.2.7", "4556"),
         "interface: wlan0, action: 0, address: 192.0.2.7:4556"},
        {LinkEvent::ACTION_ADDRESS_ADDED, vinterface("br-lan"), vaddress("fe80::1", "", 0, "br-lan"),
         "interface: br-lan, action: 3, address: fe80::1%br-lan"},
        {LinkEvent::ACTION_ADDRESS_REMOVED, vinterface("eth1"), vaddress("2001:db8::5", "4556"),
         "interface: eth1, action: 4, address: [2001:db8::5]:4556"},
        {LinkEvent::ACTION_LINK_UP, vinterface(), vaddress(), "interface: , action: 1, address: "},
        {static_cast<LinkEvent::Action>(-7), vinterface("lo"), vaddress("127.0.0.1"),
         "interface: lo, action: -7, address: 127.0.0.1"},
    };
    for (const auto &c : cases) {
        LinkEvent event(c.action, c.iface, c.addr);
        EXPECT_EQ(event.toString(), c.text);
        // Nothing but the three labels between the parts' own texts.
        EXPECT_EQ(event.toString(), "interface: " + c.iface.toString() +
                                        ", action: " + std::to_string(static_cast<int>(c.action)) +
                                        ", address: " + c.addr.toString());
        EXPECT_EQ(event.getAction(), c.action);
    }
}

TEST(LinkEvent, keeps_its_own_copies_of_interface_and_address)
{
    vinterface iface("eth0.100-uplink-to-the-provider");
    vaddress addr("2001:db8:4006:812::200e", "4556");
    LinkEvent event(LinkEvent::ACTION_ADDRESS_ADDED, iface, addr);
    EXPECT_NE(&event.getInterface(), &iface);
    EXPECT_NE(&event.getAddress(), &addr);

    iface = vinterface("wlan0");
    addr = vaddress("192.0.2.1");
    EXPECT_EQ(event.getInterface().toString(), "eth0.100-uplink-to-the-provider");
    EXPECT_EQ(event.getAddress().address(), "2001:db8:4006:812::200e");
    EXPECT_EQ(event.getAddress().service(), "4556");
    EXPECT_EQ(
        event.toString(),
        "interface: eth0.100-uplink-to-the-provider, action: 3, address: [2001:db8:4006:812::200e]:4556");

    LinkEvent copy = event;
    EXPECT_EQ(copy.toString(), event.toString());
}

struct Labelled : LinkEvent {
    bool *destroyed;
    Labelled(bool *flag)
        : LinkEvent(
              LinkEvent::ACTION_LINK_DOWN, vinterface("eth0-with-a-long-enough-name"),
              vaddress("fe80::abcd:ef01:2345:6789", "4556-and-some", 0, "eth0-with-a-long-enough-name")),
          destroyed(flag)
    {
    }
    ~Labelled() override { *destroyed = true; }
};

TEST(LinkEvent, deleting_through_a_link_event_pointer_releases_everything)
{
    bool destroyed = false;
    long before = live_allocations;
    LinkEvent *event = new Labelled(&destroyed);
    long during = live_allocations;
    delete event;
    long after = live_allocations;
    EXPECT_TRUE(destroyed);
    EXPECT_GE(during - before, 4); // the event and the three texts too long to sit inside a string
    EXPECT_EQ(after, before);

    std::unique_ptr<LinkEvent> owned(new LinkEvent(LinkEvent::ACTION_LINK_UP,
                                                   vinterface("eth0-with-a-long-enough-name"),
                                                   vaddress("192.0.2.100", "a-long-service-name-here")));
    before = live_allocations;
    owned.reset();
    EXPECT_LT(live_allocations, before - 2);
}

// The virtual operations sit in the table in the order listeners built against the library
// expect: destructor (two entries), getInterface, getAddress, getAction, toString.
template <class Member> long vtable_slot(Member member)
{
    struct {
        long ptr, adj;
    } raw;
    static_assert(sizeof(member) == sizeof(raw));
    std::memcpy(&raw, &member, sizeof raw);
#if defined(__arm__) || defined(__aarch64__)
    return (raw.adj & 1) ? raw.ptr / static_cast<long>(sizeof(void *)) : -1;
#else
    return (raw.ptr & 1) ? (raw.ptr - 1) / static_cast<long>(sizeof(void *)) : -1;
#endif
}

TEST(LinkEvent, virtual_operations_keep_their_slots)
{
    EXPECT_EQ(vtable_slot(&LinkEvent::getInterface), 2);
    EXPECT_EQ(vtable_slot(&LinkEvent::getAddress), 3);
    EXPECT_EQ(vtable_slot(&LinkEvent::getAction), 4);
    EXPECT_EQ(vtable_slot(&LinkEvent::toString), 5);
    EXPECT_EQ(sizeof(LinkEvent::Action), sizeof(int));
}

} // namespace
