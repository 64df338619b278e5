// CAN frames from the bus through the node's dispatcher, mixed with the state and node-id
// changes an application makes. After every step the node must be in a state it may rest in,
// run exactly the services of that state, have handed the frame to the one service its function
// code names (or to none when that service is off), and keep its COB-IDs on its node id.
#include "data.h"
#include "states.h"

#include "testkit/fuzz_check.h"

#include <canopen/bus.h>
#include <canopen/node.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> calls;

void record(CO_Data *, const char *what, void *)
{
    calls.emplace_back(what);
}

bool services_of(e_nodeState state, const s_state_communication &s)
{
    // Boot-up, SDO, emergency, SYNC, life guarding, PDO.
    static const int pre_operational[6] = {0, 1, 1, 1, 1, 0}, operational[6] = {0, 1, 1, 1, 1, 1},
                     stopped[6] = {0, 0, 0, 0, 1, 0};
    const int *want = state == Pre_operational ? pre_operational
                      : state == Operational   ? operational
                      : state == Stopped       ? stopped
                                               : nullptr;
    const int got[6] = {s.csBoot_Up, s.csSDO, s.csEmergency, s.csSYNC, s.csLifeGuard, s.csPDO};
    return want && memcmp(want, got, sizeof got) == 0;
}

// The service a frame belongs to, or null when the node takes it nowhere.
const char *service_for(const CO_Data *d, const Message &m)
{
    const s_state_communication &s = d->CurrentCommunicationState;
    unsigned code = m.cob_id >> 7;
    if (code == 0) return *d->iam_a_slave ? "proceedNMTstateChange" : nullptr;
    if (code == 1) {
        if (m.cob_id == 0x80) return s.csSYNC ? "proceedSYNC" : nullptr;
        return s.csEmergency ? "proceedEMCY" : nullptr;
    }
    if (code >= 3 && code <= 10) return s.csPDO ? "proceedPDO" : nullptr;
    if (code == 11 || code == 12) return s.csSDO ? "proceedSDO" : nullptr;
    if (code == 14) return s.csLifeGuard ? "proceedNODE_GUARD" : nullptr;
    return nullptr;
}

void check_cob_ids(const canopen_node &node, unsigned pdos)
{
    u_int8_t id = node.node_id;
    FUZZ_CHECK(node.sdo_cob_id[0] == 0x600u + id && node.sdo_cob_id[1] == 0x580u + id);
    FUZZ_CHECK(node.emcy_cob_id == 0x80u + id);
    for (unsigned i = 0; i < pdos && i < 4; i++) {
        FUZZ_CHECK(node.rpdo_cob_id[i] == 0x200u + 0x100u * i + id);
        FUZZ_CHECK(node.tpdo_cob_id[i] == 0x180u + 0x100u * i + id);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    u_int8_t id = static_cast<u_int8_t>(1 + data[0] % 127);
    bool slave = data[1] & 1;
    unsigned pdos = (data[1] >> 1) % (CANOPEN_NODE_MAX_PDOS + 1);
    data += 2;
    size -= 2;

    can_bus *bus = can_bus_new();
    auto *node = new canopen_node;
    canopen_node_init(node, id, slave, pdos, pdos);
    CO_Data *d = &node->d;
    can_bus_attach(bus, d);
    canopen_set_trace(record, nullptr);
    FUZZ_CHECK(setState(d, Initialisation) == Pre_operational);

    // Steps of 12 bytes: what to do, then a frame (identifier, remote flag, length, data).
    for (; size >= 12; data += 12, size -= 12) {
        calls.clear();
        Message m{};
        m.cob_id = static_cast<u_int16_t>((data[1] | data[2] << 8) & 0x7FF);
        m.rtr = data[3] & 1;
        m.len = data[4] % 9;
        memcpy(m.data, data + 5, 7);
        m.data[7] = data[0];
        switch (data[0] % 8) {
        case 0: { // an application's state change, valid or not
            static const e_nodeState states[] = {Initialisation, Pre_operational, Operational,
                                                 Stopped,        Unknown_state,   Disconnected};
            e_nodeState before = getState(d);
            e_nodeState wanted = states[data[1] % 6];
            u_int8_t ret = setState(d, wanted);
            bool valid = wanted == Initialisation || wanted == Pre_operational || wanted == Operational ||
                         wanted == Stopped;
            if (!valid) {
                FUZZ_CHECK(ret == 0xFF && getState(d) == before);
            } else {
                FUZZ_CHECK(ret == getState(d));
                FUZZ_CHECK(getState(d) == (wanted == Initialisation ? Pre_operational : wanted));
            }
            break;
        }
        case 1: { // a node-id change: only 1 to 127 are taken
            u_int8_t before = getNodeId(d);
            u_int8_t wanted = data[1];
            setNodeId(d, wanted);
            u_int8_t now = getNodeId(d);
            FUZZ_CHECK(now == (wanted >= 1 && wanted <= 127 ? wanted : before));
            break;
        }
        default: { // a frame from the bus
            const char *service = service_for(d, m);
            canDispatch(d, &m);
            if (service) {
                FUZZ_CHECK(!calls.empty() && calls[0] == service);
            } else {
                FUZZ_CHECK(calls.empty());
            }
        }
        }
        FUZZ_CHECK(services_of(getState(d), d->CurrentCommunicationState));
        check_cob_ids(*node, pdos);
        can_bus_run(bus);
    }

    canopen_set_trace(nullptr, nullptr);
    calls.clear();
    delete node;
    can_bus_free(bus);
    return 0;
}
