// The stack's services as the state machine meets them: each reports its call to the trace, the
// NMT messages go out as real frames, and NMT commands and boot-up or heartbeat frames are
// acted on as the CANopen network-management protocol asks.
#include "data.h"

#include <canopen/services.h>

namespace
{

canopen_trace_fn trace_fn = nullptr;
void *trace_arg = nullptr;

void trace(CO_Data *d, const char *service)
{
    if (trace_fn) trace_fn(d, service, trace_arg);
}

// NMT command specifiers.
constexpr u_int8_t nmt_start = 0x01, nmt_stop = 0x02, nmt_enter_pre_operational = 0x80, nmt_reset_node = 0x81,
                   nmt_reset_communication = 0x82;

} // namespace

extern "C" {

void canopen_set_trace(canopen_trace_fn fn, void *arg)
{
    trace_fn = fn;
    trace_arg = arg;
}

u_int8_t proceedNMTstateChange(CO_Data *d, Message *m)
{
    trace(d, "proceedNMTstateChange");
    if (m->len < 2 || (m->data[1] != 0 && m->data[1] != *d->bDeviceNodeId)) return 0;
    switch (m->data[0]) {
    case nmt_start:
        setState(d, Operational);
        break;
    case nmt_stop:
        setState(d, Stopped);
        break;
    case nmt_enter_pre_operational:
        setState(d, Pre_operational);
        break;
    case nmt_reset_node:
        if (d->NMT_Slave_Node_Reset_Callback) d->NMT_Slave_Node_Reset_Callback(d);
        setState(d, Initialisation);
        break;
    case nmt_reset_communication:
        if (d->NMT_Slave_Communications_Reset_Callback) d->NMT_Slave_Communications_Reset_Callback(d);
        setState(d, Initialisation);
        break;
    default:
        break;
    }
    return 0;
}

u_int8_t proceedSYNC(CO_Data *d)
{
    trace(d, "proceedSYNC");
    if (d->post_sync) d->post_sync(d);
    return 0;
}

void proceedEMCY(CO_Data *d, Message *m)
{
    trace(d, "proceedEMCY");
    if (d->post_emcy && m->len >= 3)
        d->post_emcy(d, m->cob_id & 0x7F, static_cast<u_int16_t>(m->data[0] | m->data[1] << 8), m->data[2]);
}

u_int8_t proceedPDO(CO_Data *d, Message *m)
{
    trace(d, "proceedPDO");
    return 0;
}

u_int8_t proceedSDO(CO_Data *d, Message *m)
{
    trace(d, "proceedSDO");
    return 0;
}

// Boot-up and heartbeat frames carry the sender's state: the node keeps it in its NMT table.
void proceedNODE_GUARD(CO_Data *d, Message *m)
{
    trace(d, "proceedNODE_GUARD");
    u_int8_t node = m->cob_id & 0x7F;
    if (m->rtr || m->len < 1) return;
    d->NMTable[node] = static_cast<e_nodeState>(m->data[0] & 0x7F);
    if (d->NMTable[node] == Initialisation && d->post_SlaveBootup) d->post_SlaveBootup(d, node);
}

void resetSDO(CO_Data *d)
{
    trace(d, "resetSDO");
}
void startSYNC(CO_Data *d)
{
    trace(d, "startSYNC");
}
void stopSYNC(CO_Data *d)
{
    trace(d, "stopSYNC");
}
void lifeGuardInit(CO_Data *d)
{
    trace(d, "lifeGuardInit");
}
void lifeGuardStop(CO_Data *d)
{
    trace(d, "lifeGuardStop");
}
void emergencyInit(CO_Data *d)
{
    trace(d, "emergencyInit");
}
void emergencyStop(CO_Data *d)
{
    trace(d, "emergencyStop");
}
u_int8_t PDOInit(CO_Data *d)
{
    trace(d, "PDOInit");
    return 0;
}
void PDOStop(CO_Data *d)
{
    trace(d, "PDOStop");
}

u_int8_t slaveSendBootUp(CO_Data *d)
{
    trace(d, "slaveSendBootUp");
    Message m{static_cast<u_int16_t>(0x700 + *d->bDeviceNodeId), 0, 1, {0}};
    return canSend(d->canHandle, &m);
}

u_int8_t masterSendNMTstateChange(CO_Data *d, u_int8_t nodeId, u_int8_t cs)
{
    trace(d, "masterSendNMTstateChange");
    Message m{0x000, 0, 2, {cs, nodeId}};
    return canSend(d->canHandle, &m);
}

} // extern "C"
