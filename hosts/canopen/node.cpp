// A node's object dictionary laid out as the stack's generator would write it for a small
// device, with the node record pointing into it.
#include <canopen/node.h>

#include <cstring>

namespace
{

// Builds a complete small object dictionary inside one caller-provided struct: values, sub-index
// arrays, index table and range positions are members of it, and the record d is pointed at them.
// Entries are appended in ascending index order through a running position, which also yields the
// range bounds and the final table size. Since the entries hold addresses of sibling members, a
// copied struct would still refer to the original.
subindex value_entry(u_int8_t access, u_int8_t type, u_int32_t size, void *value)
{
    return subindex{access, type, size, value};
}

} // namespace

extern "C" void canopen_node_init(canopen_node *node, u_int8_t node_id, int slave, unsigned rpdos,
                                  unsigned tpdos)
{
    // The ranges not laid out here, such as the SDO client and the PDO mappings, stay at position
    // 0, which means absent.
    memset(node, 0, sizeof *node);
    // Larger requests are cut to the array size without notice; 2 + 5 + 5 entries then fill
    // objdict exactly.
    if (rpdos > CANOPEN_NODE_MAX_PDOS) rpdos = CANOPEN_NODE_MAX_PDOS;
    if (tpdos > CANOPEN_NODE_MAX_PDOS) tpdos = CANOPEN_NODE_MAX_PDOS;
    node->node_id = node_id;
    node->slave = slave ? 1 : 0;
    node->device_type = 0x00000191; // a generic I/O module

    u_int16_t position = 0;
    node->device_sub[0] = value_entry(RO, uint32, 4, &node->device_type);
    // Taking slot 0 for the device type keeps the later ranges off position 0, so a present range
    // is never mistaken for an absent one.
    node->objdict[position++] = indextable{node->device_sub, 1, 0x1000};

    // Holds the highest sub-index, not the number of entries: sub-indexes 0 to 2 exist, hence the
    // 3 in the table entry.
    node->sdo_count = 2;
    node->sdo_cob_id[0] = 0x600u + node_id;
    node->sdo_cob_id[1] = 0x580u + node_id;
    node->sdo_sub[0] = value_entry(RO, uint8, 1, &node->sdo_count);
    node->sdo_sub[1] = value_entry(RO, uint32, 4, &node->sdo_cob_id[0]);
    node->sdo_sub[2] = value_entry(RO, uint32, 4, &node->sdo_cob_id[1]);
    node->first.SDO_SVR = node->last.SDO_SVR = position;
    node->objdict[position++] = indextable{node->sdo_sub, 3, 0x1200};

    // The first four PDOs of each direction have default COB-IDs; a fifth starts disabled.
    for (unsigned i = 0; i < rpdos; ++i) {
        node->rpdo_count[i] = 1;
        // For node 5 the receive PDOs get 0x205, 0x305, 0x405 and 0x505; the transmit PDOs below
        // get 0x185 to 0x485.
        node->rpdo_cob_id[i] = i < 4 ? 0x200u + 0x100u * i + node_id : 0x80000000u;
        node->rpdo_sub[i][0] = value_entry(RO, uint8, 1, &node->rpdo_count[i]);
        node->rpdo_sub[i][1] = value_entry(RW, uint32, 4, &node->rpdo_cob_id[i]);
        if (i == 0) node->first.PDO_RCV = position;
        // Rewritten on each pass, so it ends at the last entry. With four PDOs each way, receive
        // spans positions 2 to 5 and transmit 6 to 9.
        node->last.PDO_RCV = position;
        node->objdict[position++] = indextable{node->rpdo_sub[i], 2, static_cast<u_int16_t>(0x1400 + i)};
    }
    for (unsigned i = 0; i < tpdos; ++i) {
        node->tpdo_count[i] = 1;
        node->tpdo_cob_id[i] = i < 4 ? 0x180u + 0x100u * i + node_id : 0x80000000u;
        node->tpdo_sub[i][0] = value_entry(RO, uint8, 1, &node->tpdo_count[i]);
        node->tpdo_sub[i][1] = value_entry(RW, uint32, 4, &node->tpdo_cob_id[i]);
        if (i == 0) node->first.PDO_TRS = position;
        node->last.PDO_TRS = position;
        node->objdict[position++] = indextable{node->tpdo_sub[i], 2, static_cast<u_int16_t>(0x1800 + i)};
    }
    node->emcy_cob_id = 0x80u + node_id;
    node->objdict_size = position;

    CO_Data &d = node->d;
    d.bDeviceNodeId = &node->node_id;
    d.objdict = node->objdict;
    d.firstIndex = &node->first;
    d.lastIndex = &node->last;
    d.ObjdictSize = &node->objdict_size;
    d.iam_a_slave = &node->slave;
    d.nodeState = Unknown_state;
    d.initialisation = _initialisation;
    d.preOperational = _preOperational;
    d.operational = _operational;
    d.stopped = _stopped;
    d.error_cobid = &node->emcy_cob_id;
    // The zeroing above would leave handle 0 here, which differs from TIMER_NONE.
    d.ProducerHeartBeatTimer = d.GuardTimeTimer = d.LifeTimeTimer = d.syncTimer = TIMER_NONE;
    for (auto &state : d.NMTable)
        state = Unknown_state;
}
