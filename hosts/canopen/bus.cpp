// The CAN driver as an in-memory bus: a frame sent by one node waits in the bus's queue and is
// handed to every other attached node's dispatcher when the bus runs.
#include "data.h"

#include <canopen/bus.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace
{
struct port {
    can_bus *bus;
    CO_Data *node;
};

struct queued {
    const port *sender; // null for a frame from outside the attached nodes
    Message frame;
};
} // namespace

struct can_bus {
    std::vector<std::unique_ptr<port>> ports;
    std::deque<queued> queue;
    std::vector<Message> log;
};

extern "C" {

can_bus *can_bus_new(void)
{
    return new can_bus;
}

void can_bus_free(can_bus *bus)
{
    delete bus;
}

void can_bus_attach(can_bus *bus, CO_Data *d)
{
    bus->ports.push_back(std::make_unique<port>(port{bus, d}));
    d->canHandle = bus->ports.back().get();
}

u_int8_t canSend(CAN_PORT handle, const Message *m)
{
    auto *from = static_cast<const port *>(handle);
    if (!from || m->len > 8) return 1;
    from->bus->queue.push_back({from, *m});
    from->bus->log.push_back(*m);
    return 0;
}

void can_bus_inject(can_bus *bus, const Message *m)
{
    bus->queue.push_back({nullptr, *m});
    bus->log.push_back(*m);
}

size_t can_bus_run(can_bus *bus)
{
    size_t delivered = 0;
    while (!bus->queue.empty()) {
        queued next = bus->queue.front();
        bus->queue.pop_front();
        for (size_t i = 0; i < bus->ports.size(); ++i) {
            const port *receiver = bus->ports[i].get();
            if (receiver == next.sender) continue;
            Message copy = next.frame;
            canDispatch(receiver->node, &copy);
        }
        ++delivered;
    }
    return delivered;
}

size_t can_bus_frames(const can_bus *bus, Message *out, size_t max)
{
    std::copy_n(bus->log.begin(), std::min(max, bus->log.size()), out);
    return bus->log.size();
}

} // extern "C"
