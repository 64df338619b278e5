// The node's NMT state machine: which communication services run in each state, which service
// a received frame belongs to, and the COB-IDs that follow the node id.
#include "data.h"
#include "states.h"

#include <canopen/services.h>

namespace
{

// Flags per target state, in the record's order: boot-up, SDO, emergency, SYNC, life guarding,
// PDO, LSS.
constexpr s_state_communication initialisation_services = {1, 0, 0, 0, 0, 0, 0};
constexpr s_state_communication pre_operational_services = {0, 1, 1, 1, 1, 0, 1};
constexpr s_state_communication operational_services = {0, 1, 1, 1, 1, 1, 0};
constexpr s_state_communication stopped_services = {0, 0, 0, 0, 1, 0, 1};

using service_action = void (*)(CO_Data *);

void no_action(CO_Data *) {}
void send_boot_up(CO_Data *d)
{
    slaveSendBootUp(d);
}
void init_pdo(CO_Data *d)
{
    PDOInit(d);
}

struct service_switch {
    int8_t s_state_communication::*flag;
    service_action on, off;
};

// In this order, so that leaving Initialisation sends the boot-up message last, once the other
// services run.
constexpr service_switch service_switches[] = {
    {&s_state_communication::csSDO, no_action, resetSDO},
    {&s_state_communication::csSYNC, startSYNC, stopSYNC},
    {&s_state_communication::csLifeGuard, lifeGuardInit, lifeGuardStop},
    {&s_state_communication::csEmergency, emergencyInit, emergencyStop},
    {&s_state_communication::csPDO, init_pdo, PDOStop},
    {&s_state_communication::csBoot_Up, no_action, send_boot_up},
};

void enter(CO_Data *d, e_nodeState state, const s_state_communication &services, void (*callback)(CO_Data *))
{
    // The state first, then the services, then the callback: the callback sees the new state with
    // its services running.
    d->nodeState = state;
    s_state_communication wanted = services;
    switchCommunicationState(d, &wanted);
    callback(d);
}

// Rewrites one COB-ID that still holds its default for the old node id; an unconfigured node
// (old id 0xFF) takes the new default whatever it held.
void move_cob_id(const subindex &entry, u_int32_t base, u_int8_t old_id, u_int8_t new_id)
{
    auto *cob_id = static_cast<u_int32_t *>(entry.pObject);
    if (*cob_id == base + old_id || old_id == 0xFF) *cob_id = base + new_id;
}

void move_pdo_cob_ids(CO_Data *d, u_int16_t first, u_int16_t last, const u_int32_t (&bases)[4],
                      u_int8_t old_id, u_int8_t new_id)
{
    if (first == 0 || first > last) return;
    for (unsigned i = 0; i < 4 && first + i <= last; ++i)
        move_cob_id(d->objdict[first + i].pSubindex[1], bases[i], old_id, new_id);
}

} // namespace

extern "C" {

e_nodeState getState(CO_Data *d)
{
    return d->nodeState;
}

u_int8_t setState(CO_Data *d, e_nodeState newState)
{
    if (newState == d->nodeState) return static_cast<u_int8_t>(newState);
    switch (newState) {
    case Initialisation:
        enter(d, Initialisation, initialisation_services, d->initialisation);
        // A node never rests in Initialisation: it goes straight on to Pre-operational.
        enter(d, Pre_operational, pre_operational_services, d->preOperational);
        break;
    case Pre_operational:
        enter(d, Pre_operational, pre_operational_services, d->preOperational);
        break;
    case Operational:
        if (d->nodeState == Initialisation) return 0xFF;
        enter(d, Operational, operational_services, d->operational);
        break;
    case Stopped:
        if (d->nodeState == Initialisation) return 0xFF;
        enter(d, Stopped, stopped_services, d->stopped);
        break;
    default:
        return 0xFF;
    }
    return static_cast<u_int8_t>(d->nodeState);
}

void switchCommunicationState(CO_Data *d, s_state_communication *newCommunicationState)
{
    for (const service_switch &service : service_switches) {
        int8_t &current = d->CurrentCommunicationState.*service.flag;
        int8_t wanted = newCommunicationState->*service.flag;
        if (wanted && current == 0) {
            current = 1;
            service.on(d);
        } else if (!wanted && current == 1) {
            current = 0;
            service.off(d);
        }
    }
}

void canDispatch(CO_Data *d, Message *m)
{
    const s_state_communication &running = d->CurrentCommunicationState;
    switch (m->cob_id >> 7) {
    case 0:
        if (*d->iam_a_slave) proceedNMTstateChange(d, m);
        break;
    case 1:
        if (m->cob_id == 0x80) {
            if (running.csSYNC) proceedSYNC(d);
        } else if (running.csEmergency) {
            proceedEMCY(d, m);
        }
        break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
        if (running.csPDO) proceedPDO(d, m);
        break;
    case 11:
    case 12:
        if (running.csSDO) proceedSDO(d, m);
        break;
    case 14:
        if (running.csLifeGuard) proceedNODE_GUARD(d, m);
        break;
    default: // 2 (time stamp), 13 and 15 on: no service of this node takes them
        break;
    }
}

u_int8_t getNodeId(CO_Data *d)
{
    return *d->bDeviceNodeId;
}

void setNodeId(CO_Data *d, u_int8_t nodeId)
{
    if (static_cast<int8_t>(nodeId) <= 0) return;
    u_int8_t old_id = *d->bDeviceNodeId;

    if (u_int16_t server = d->firstIndex->SDO_SVR) {
        move_cob_id(d->objdict[server].pSubindex[1], 0x600, old_id, nodeId);
        move_cob_id(d->objdict[server].pSubindex[2], 0x580, old_id, nodeId);
    }
    move_pdo_cob_ids(d, d->firstIndex->PDO_RCV, d->lastIndex->PDO_RCV, {0x200, 0x300, 0x400, 0x500}, old_id,
                     nodeId);
    move_pdo_cob_ids(d, d->firstIndex->PDO_TRS, d->lastIndex->PDO_TRS, {0x180, 0x280, 0x380, 0x480}, old_id,
                     nodeId);
    if (*d->error_cobid == 0x80u + old_id || old_id == 0xFF) *d->error_cobid = 0x80u + nodeId;

    *d->bDeviceNodeId = nodeId;
}

void _initialisation(CO_Data *) {}

void _preOperational(CO_Data *d)
{
    // A master resets every node on the network when it enters Pre-operational.
    if (!*d->iam_a_slave) masterSendNMTstateChange(d, 0, 0x81);
}

void _operational(CO_Data *) {}

void _stopped(CO_Data *) {}

} // extern "C"
