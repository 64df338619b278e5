// The CANopen node state machine inside the stack's stand-in: state changes with the services
// they start and stop, frame dispatch by function code, node-id changes in a generated-style
// dictionary, and whole nodes talking NMT over the in-memory bus.
#include "data.h"
#include "states.h"

#include <canopen/bus.h>
#include <canopen/node.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

using Trace = std::vector<std::string>;

// Every service call and state callback, in order, per node record.
std::map<CO_Data *, Trace> traces;

// Has the signature canopen_set_trace expects, and the state callbacks below call it too, so
// service calls and callbacks land in one list in the order they happen.
void record(CO_Data *d, const char *what, void *)
{
    traces[d].push_back(what);
}

void on_initialisation(CO_Data *d)
{
    record(d, "initialisation", nullptr);
    _initialisation(d);
}
// Passing on to the default matters here: on a master, _preOperational sends the reset of all
// nodes that the network test at the end relies on.
void on_pre_operational(CO_Data *d)
{
    record(d, "preOperational", nullptr);
    _preOperational(d);
}
void on_operational(CO_Data *d)
{
    record(d, "operational", nullptr);
    _operational(d);
}
void on_stopped(CO_Data *d)
{
    record(d, "stopped", nullptr);
    _stopped(d);
}

// A node record with logging state callbacks, set up but not yet started. The pointer d refers to
// the object's own record, so a copy would act on the node it was copied from; that is why copying
// is deleted.
struct Node {
    canopen_node node;
    CO_Data *d = &node.d;
    explicit Node(u_int8_t id, bool slave = true, unsigned pdos = 4)
    {
        canopen_node_init(&node, id, slave, pdos, pdos);
        d->initialisation = on_initialisation;
        d->preOperational = on_pre_operational;
        d->operational = on_operational;
        d->stopped = on_stopped;
        traces[d].clear();
    }
    // The log is keyed by address, so it is erased here to keep a later node at the same address
    // from sharing it.
    ~Node() { traces.erase(d); }
    Node(const Node &) = delete;
    // Returns the calls logged since the last take and starts a new log, so each expectation
    // covers just the steps before it. The clear is needed because a moved-from vector is not
    // guaranteed to be empty.
    Trace take()
    {
        Trace t = std::move(traces[d]);
        traces[d].clear();
        return t;
    }
    // Brings the node into a state the way an application would, and forgets the calls made.
    void bring_to(e_nodeState state)
    {
        // setState passes straight through Initialisation to Pre-operational, so resting there has
        // to be forced by writing the fields. The boot-up flag is set to 1 so that leaving the
        // state still sends the boot-up message.
        if (state == Initialisation) {
            d->nodeState = Initialisation;
            d->CurrentCommunicationState = {1, 0, 0, 0, 0, 0, 0};
        } else {
            // Going through Initialisation first lands in Pre-operational, from which Operational
            // and Stopped are both accepted.
            setState(d, Initialisation);
            if (state != Pre_operational) setState(d, state);
        }
        take();
    }
};

// Gives each test a fresh bus and installs the trace hook for its duration. Nodes are locals of
// the test body, so they are destroyed before TearDown frees the bus.
class Stack : public ::testing::Test
{
  protected:
    can_bus *bus = can_bus_new();
    void SetUp() override { canopen_set_trace(record, nullptr); }
    void TearDown() override
    {
        canopen_set_trace(nullptr, nullptr);
        can_bus_free(bus);
    }
    std::vector<Message> frames()
    {
        // The first call, without a buffer, gives the number of frames; the second copies them
        // into the vector of that size.
        std::vector<Message> out(can_bus_frames(bus, nullptr, 0));
        can_bus_frames(bus, out.data(), out.size());
        return out;
    }
};

// The flags come in the record's order, boot-up first and LSS last. Vector equality compares
// lengths too, so a list without exactly seven flags fails.
bool services_are(const s_state_communication &s, std::vector<int> flags)
{
    return std::vector<int>{s.csBoot_Up, s.csSDO, s.csEmergency, s.csSYNC, s.csLifeGuard, s.csPDO, s.csLSS} ==
           flags;
}

TEST_F(Stack, starting_a_node_runs_initialisation_then_pre_operational_and_sends_boot_up)
{
    Node slave(3);
    can_bus_attach(bus, slave.d);
    // 127 is 0x7F, Pre_operational: the return value is the state the node ends in, not the one
    // asked for.
    EXPECT_EQ(setState(slave.d, Initialisation), 127);
    EXPECT_EQ(getState(slave.d), Pre_operational);
    // SDO starts without a trace entry because its switch has no start action. The boot-up message
    // is the action for turning the boot-up flag off, so it appears on entry to Pre-operational,
    // after the other services and before the callback.
    EXPECT_EQ(slave.take(), (Trace{"initialisation", "startSYNC", "lifeGuardInit", "emergencyInit",
                                   "slaveSendBootUp", "preOperational"}));
    // LSS stays 0 although the Pre-operational set asks for 1, since the switch table has no row
    // for it.
    EXPECT_TRUE(services_are(slave.d->CurrentCommunicationState, {0, 1, 1, 1, 1, 0, 0}));
    auto sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    // The boot-up identifier is 0x700 plus the node id: 0x700 + 3 = 0x703.
    EXPECT_EQ(sent[0].cob_id, 0x703);
    EXPECT_EQ(sent[0].len, 1);
    EXPECT_EQ(sent[0].data[0], 0);
}

TEST_F(Stack, resetting_an_operational_node_stops_every_service_and_boots_again)
{
    Node slave(3);
    can_bus_attach(bus, slave.d);
    slave.bring_to(Operational);
    EXPECT_EQ(setState(slave.d, Initialisation), 127);
    // Entering Initialisation turns off all five running services in table order, then runs its
    // callback. Pre-operational then restarts them except PDO, so PDOInit is absent, and SDO
    // restarts silently.
    EXPECT_EQ(slave.take(),
              (Trace{"resetSDO", "stopSYNC", "lifeGuardStop", "emergencyStop", "PDOStop", "initialisation",
                     "startSYNC", "lifeGuardInit", "emergencyInit", "slaveSendBootUp", "preOperational"}));
}

TEST_F(Stack, stopping_and_restarting_keeps_life_guarding_running)
{
    Node slave(3);
    slave.bring_to(Pre_operational);
    EXPECT_EQ(setState(slave.d, Stopped), Stopped);
    // Life guarding is wanted in both states, so its flag does not change and neither its start
    // nor its stop action runs. PDOStop is absent because PDO was already off in Pre-operational.
    EXPECT_EQ(slave.take(), (Trace{"resetSDO", "stopSYNC", "emergencyStop", "stopped"}));
    EXPECT_EQ(setState(slave.d, Operational), Operational);
    EXPECT_EQ(slave.take(), (Trace{"startSYNC", "emergencyInit", "PDOInit", "operational"}));
    EXPECT_EQ(setState(slave.d, Pre_operational), Pre_operational);
    // PDO is the one switched service that differs between these two states, so nothing else is
    // restarted.
    EXPECT_EQ(slave.take(), (Trace{"PDOStop", "preOperational"}));
}

// The callback runs once the state and the services are in place.
TEST_F(Stack, a_callback_sees_the_new_state_with_its_services_running)
{
    // Static, because a lambda must capture nothing to convert to the plain function pointer in
    // the record, and such a lambda cannot use the test's automatic variables.
    static e_nodeState seen_state;
    static s_state_communication seen_services;
    Node slave(3);
    slave.bring_to(Pre_operational);
    slave.d->operational = [](CO_Data *d) {
        seen_state = d->nodeState;
        seen_services = d->CurrentCommunicationState;
    };
    setState(slave.d, Operational);
    EXPECT_EQ(seen_state, Operational);
    EXPECT_TRUE(services_are(seen_services, {0, 1, 1, 1, 1, 1, 0}));
}

// One attempted change and the value setState should return. The result is an int because 0xFF is
// a refusal code rather than a node state.
struct Transition {
    e_nodeState from, to;
    int result; // 0xFF: refused
};

TEST_F(Stack, transitions_follow_the_nmt_state_table)
{
    // Services in force in each state a node can rest in (LSS is never switched here: it keeps
    // whatever the node had, which for these nodes is off).
    const std::map<e_nodeState, std::vector<int>> services = {
        {Initialisation, {1, 0, 0, 0, 0, 0, 0}},
        {Pre_operational, {0, 1, 1, 1, 1, 0, 0}},
        {Operational, {0, 1, 1, 1, 1, 1, 0}},
        {Stopped, {0, 0, 0, 0, 1, 0, 0}},
    };
    // Asking for Initialisation gives two results: a node already there returns at once with 0,
    // while from the other states it runs through to Pre-operational. The value 42 matches no case
    // in setState and so reaches the default refusal.
    const Transition cases[] = {
        {Initialisation, Initialisation, Initialisation},
        {Initialisation, Pre_operational, Pre_operational},
        {Initialisation, Operational, 0xFF},
        {Initialisation, Stopped, 0xFF},
        {Pre_operational, Initialisation, Pre_operational},
        {Pre_operational, Pre_operational, Pre_operational},
        {Pre_operational, Operational, Operational},
        {Pre_operational, Stopped, Stopped},
        {Operational, Initialisation, Pre_operational},
        {Operational, Pre_operational, Pre_operational},
        {Operational, Operational, Operational},
        {Operational, Stopped, Stopped},
        {Stopped, Initialisation, Pre_operational},
        {Stopped, Pre_operational, Pre_operational},
        {Stopped, Operational, Operational},
        {Stopped, Stopped, Stopped},
        {Operational, Disconnected, 0xFF},
        {Operational, Connecting, 0xFF},
        {Stopped, Unknown_state, 0xFF},
        {Pre_operational, static_cast<e_nodeState>(42), 0xFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.to);
        Node slave(3);
        slave.bring_to(c.from);
        EXPECT_EQ(setState(slave.d, c.to), c.result);
        // A refused change must leave the old state and its services in force, so both are then
        // checked against the starting state.
        e_nodeState now = c.result == 0xFF ? c.from : static_cast<e_nodeState>(c.result);
        EXPECT_EQ(getState(slave.d), now);
        EXPECT_TRUE(services_are(slave.d->CurrentCommunicationState, services.at(now)));
        Trace calls = slave.take();
        // Refusals and changes to the current state return before any service is switched or
        // callback run, so the log must stay empty.
        if (c.result == 0xFF || c.from == c.to) {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(Stack, an_unknown_state_accepts_every_target)
{
    // The node is deliberately not brought to a state first. setState refuses Operational and
    // Stopped just when the current state is Initialisation, so a node that was never started
    // passes that test.
    for (e_nodeState target : {Pre_operational, Operational, Stopped}) {
        Node slave(3);
        EXPECT_EQ(setState(slave.d, target), target);
    }
}

// One frame, the state and role of the node receiving it, and the trace name of the service
// expected to take it.
struct Frame {
    u_int16_t cob_id;
    e_nodeState state;
    bool slave;
    const char *handler; // empty: dropped
};

TEST_F(Stack, frames_reach_the_service_of_their_function_code_when_it_runs)
{
    // The function code is the identifier shifted right by 7, and the cases sit at its edges:
    // 0x07F still gives 0 (NMT), 0x57F gives 10, the last PDO code, 0x580 gives 11 (SDO), and
    // 0x680 gives 13, which no service takes. Code 1 is split further: 0x080 is SYNC, the rest
    // emergency.
    const Frame cases[] = {
        {0x000, Pre_operational, true, "proceedNMTstateChange"},
        {0x000, Operational, false, ""},
        {0x07F, Stopped, true, "proceedNMTstateChange"},
        {0x080, Stopped, true, ""},
        {0x080, Pre_operational, true, "proceedSYNC"},
        {0x080, Operational, false, "proceedSYNC"},
        {0x081, Pre_operational, true, "proceedEMCY"},
        {0x0FF, Stopped, true, ""},
        {0x100, Operational, true, ""},
        {0x181, Pre_operational, true, ""},
        {0x181, Operational, true, "proceedPDO"},
        {0x57F, Operational, true, "proceedPDO"},
        {0x57F, Stopped, true, ""},
        {0x580, Pre_operational, true, "proceedSDO"},
        {0x603, Operational, true, "proceedSDO"},
        {0x67F, Stopped, true, ""},
        {0x680, Operational, true, ""},
        {0x703, Stopped, true, "proceedNODE_GUARD"},
        {0x77F, Pre_operational, false, "proceedNODE_GUARD"},
        {0x780, Operational, true, ""},
        {0x7FF, Operational, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "cob-id 0x" << c.cob_id << " state " << std::dec
                                        << c.state << (c.slave ? " slave" : " master"));
        Node node(3, c.slave);
        can_bus_attach(bus, node.d);
        node.bring_to(c.state);
        // An NMT command for another node: the handler runs but leaves the state alone.
        Message m{c.cob_id, 0, 2, {0x81, 9}};
        canDispatch(node.d, &m);
        Trace expected;
        if (*c.handler) expected.push_back(c.handler);
        // Comparing the whole log shows both that the right service ran and that no second one
        // did.
        EXPECT_EQ(node.take(), expected);
        EXPECT_EQ(getState(node.d), c.state);
    }
}

TEST(NodeId, follows_into_cob_ids_that_hold_their_defaults)
{
    Node node(3);
    node.node.tpdo_cob_id[1] = 0x3FF;      // configured by hand: not the default for node 3
    node.node.rpdo_cob_id[3] = 0x80000503; // disabled: higher bits are part of the value
    setNodeId(node.d, 5);
    EXPECT_EQ(getNodeId(node.d), 5);
    // The old value 0x603 equals 0x600 + 3, the default for node 3, so it moves to 0x600 + 5.
    EXPECT_EQ(node.node.sdo_cob_id[0], 0x605u);
    EXPECT_EQ(node.node.sdo_cob_id[1], 0x585u);
    EXPECT_EQ(node.node.rpdo_cob_id[0], 0x205u);
    EXPECT_EQ(node.node.rpdo_cob_id[1], 0x305u);
    EXPECT_EQ(node.node.rpdo_cob_id[2], 0x405u);
    // The comparison takes in all 32 bits: 0x80000503 differs from the default 0x503, so the entry
    // is left alone.
    EXPECT_EQ(node.node.rpdo_cob_id[3], 0x80000503u);
    EXPECT_EQ(node.node.tpdo_cob_id[0], 0x185u);
    EXPECT_EQ(node.node.tpdo_cob_id[1], 0x3FFu);
    EXPECT_EQ(node.node.tpdo_cob_id[2], 0x385u);
    EXPECT_EQ(node.node.tpdo_cob_id[3], 0x485u);
    EXPECT_EQ(node.node.emcy_cob_id, 0x85u);
}

TEST(NodeId, an_unconfigured_node_takes_every_default)
{
    // Five PDOs each way, one more than the four that have defaults, so the last entry shows where
    // the rewriting stops.
    Node node(0xFF, true, 5);
    for (auto *cob_id : {&node.node.sdo_cob_id[0], &node.node.sdo_cob_id[1], &node.node.emcy_cob_id})
        *cob_id = 0x7;
    // None of these values is a default for id 0xFF, so a rewrite can come only from the rule for
    // unconfigured nodes.
    for (unsigned i = 0; i < 5; ++i)
        node.node.rpdo_cob_id[i] = node.node.tpdo_cob_id[i] = 0x80000000u + i;
    setNodeId(node.d, 0x7F);
    EXPECT_EQ(node.node.sdo_cob_id[0], 0x67Fu);
    EXPECT_EQ(node.node.sdo_cob_id[1], 0x5FFu);
    EXPECT_EQ(node.node.emcy_cob_id, 0xFFu);
    // Each value is the PDO's base plus 0x7F: 0x200 + 0x7F = 0x27F for the first receive PDO,
    // 0x180 + 0x7F = 0x1FF for the first transmit PDO.
    const u_int32_t rpdo[] = {0x27F, 0x37F, 0x47F, 0x57F}, tpdo[] = {0x1FF, 0x2FF, 0x3FF, 0x4FF};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(node.node.rpdo_cob_id[i], rpdo[i]) << i;
        EXPECT_EQ(node.node.tpdo_cob_id[i], tpdo[i]) << i;
    }
    // Only the first four PDOs of a range have defaults.
    EXPECT_EQ(node.node.rpdo_cob_id[4], 0x80000004u);
    EXPECT_EQ(node.node.tpdo_cob_id[4], 0x80000004u);
}

TEST(NodeId, ids_outside_1_to_127_change_nothing)
{
    // setNodeId reads the id as a signed byte and returns when it is not positive: 128 becomes
    // -128, 200 becomes -56 and 255 becomes -1.
    for (int id : {0, 128, 200, 255}) {
        SCOPED_TRACE(id);
        Node node(3);
        // Pointers inside the copied record still lead to the original node, so the checks below
        // compare the copy's own COB-ID fields instead of going through its record.
        canopen_node before = node.node;
        setNodeId(node.d, static_cast<u_int8_t>(id));
        EXPECT_EQ(getNodeId(node.d), 3);
        EXPECT_EQ(memcmp(before.sdo_cob_id, node.node.sdo_cob_id, sizeof before.sdo_cob_id), 0);
        EXPECT_EQ(memcmp(before.rpdo_cob_id, node.node.rpdo_cob_id, sizeof before.rpdo_cob_id), 0);
        EXPECT_EQ(memcmp(before.tpdo_cob_id, node.node.tpdo_cob_id, sizeof before.tpdo_cob_id), 0);
        EXPECT_EQ(before.emcy_cob_id, node.node.emcy_cob_id);
    }
}

TEST(NodeId, dictionaries_without_some_ranges_are_handled)
{
    // Without PDO entries the PDO step returns before it reads the dictionary, while the SDO and
    // emergency COB-IDs still move.
    Node no_pdos(3, true, 0);
    setNodeId(no_pdos.d, 4);
    EXPECT_EQ(no_pdos.node.sdo_cob_id[0], 0x604u);
    EXPECT_EQ(no_pdos.node.emcy_cob_id, 0x84u);

    Node two(3, true, 2);
    setNodeId(two.d, 4);
    EXPECT_EQ(two.node.rpdo_cob_id[1], 0x304u);
    EXPECT_EQ(two.node.tpdo_cob_id[1], 0x284u);
    // The loop ends at the last index of the range even though four defaults exist, so the unused
    // third slot keeps its 0.
    EXPECT_EQ(two.node.rpdo_cob_id[2], 0u); // no third PDO in this dictionary

    Node no_server(3);
    // A server index of 0 skips just the SDO step: its COB-ID stays at 0x603, but the transmit PDO
    // still moves to 0x184.
    no_server.node.first.SDO_SVR = 0;
    setNodeId(no_server.d, 4);
    EXPECT_EQ(no_server.node.sdo_cob_id[0], 0x603u);
    EXPECT_EQ(no_server.node.tpdo_cob_id[0], 0x184u);
}

TEST_F(Stack, a_master_resets_the_network_and_starts_one_slave)
{
    Node master(1, false), left(2), right(3);
    for (Node *n : {&master, &left, &right})
        can_bus_attach(bus, n->d);
    // The slaves start before the master so that their boot-up frames are queued ahead of its
    // reset; the frame order checked below depends on this.
    setState(left.d, Initialisation);
    setState(right.d, Initialisation);
    setState(master.d, Initialisation);
    // Drops the calls made while starting, so the next logs hold just what the bus delivers.
    for (Node *n : {&master, &left, &right})
        n->take();

    // Two boot-ups, then the master's reset of all nodes, then the boot-ups that reset causes.
    EXPECT_EQ(can_bus_run(bus), 6u);
    auto sent = frames();
    std::vector<std::pair<u_int16_t, u_int8_t>> seen;
    for (const Message &m : sent)
        seen.push_back({m.cob_id, m.data[0]});
    EXPECT_EQ(seen, (std::vector<std::pair<u_int16_t, u_int8_t>>{
                        {0x702, 0}, {0x703, 0}, {0x701, 0}, {0x000, 0x81}, {0x702, 0}, {0x703, 0}}));
    EXPECT_EQ(sent[3].data[1], 0);
    // The first two guard calls are the boot-ups of nodes 3 and 1, as a node does not receive its
    // own frames. The reset then stops and restarts the services, and the last guard call is node
    // 3 booting again. PDOStop is absent because PDO was off.
    EXPECT_EQ(left.take(), (Trace{"proceedNODE_GUARD", "proceedNODE_GUARD", "proceedNMTstateChange",
                                  "resetSDO", "stopSYNC", "lifeGuardStop", "emergencyStop", "initialisation",
                                  "startSYNC", "lifeGuardInit", "emergencyInit", "slaveSendBootUp",
                                  "preOperational", "proceedNODE_GUARD"}));
    // The last frame from each slave was a boot-up carrying 0, the value of Initialisation.
    EXPECT_EQ(master.d->NMTable[2], Initialisation);
    EXPECT_EQ(master.d->NMTable[3], Initialisation);
    EXPECT_EQ(getState(master.d), Pre_operational);

    // The command is addressed to node 2, so node 3 receives the frame but keeps its state.
    masterSendNMTstateChange(master.d, 2, 0x01);
    can_bus_run(bus);
    EXPECT_EQ(getState(left.d), Operational);
    EXPECT_EQ(getState(right.d), Pre_operational);
    for (Node *n : {&master, &left, &right})
        n->take();

    // A SYNC and a PDO from a device outside the three nodes.
    Message sync{0x080, 0, 0, {}}, pdo{0x202, 0, 2, {0x12, 0x34}};
    can_bus_inject(bus, &sync);
    can_bus_inject(bus, &pdo);
    can_bus_run(bus);
    // Both frames reach all three nodes, but just this one is Operational; the other two have PDO
    // off and drop 0x202.
    EXPECT_EQ(left.take(), (Trace{"proceedSYNC", "proceedPDO"}));
    EXPECT_EQ(right.take(), (Trace{"proceedSYNC"}));
    EXPECT_EQ(master.take(), (Trace{"proceedSYNC"}));

    // Injected rather than sent by the master, so the master receives it as well and has to ignore
    // it.
    Message stop_all{0x000, 0, 2, {0x02, 0}};
    can_bus_inject(bus, &stop_all);
    can_bus_inject(bus, &sync);
    can_bus_run(bus);
    EXPECT_EQ(getState(left.d), Stopped);
    EXPECT_EQ(getState(right.d), Stopped);
    EXPECT_EQ(getState(master.d), Pre_operational);
    // No proceedSYNC follows, because the SYNC arrives after the stop command has turned that
    // service off.
    EXPECT_EQ(right.take(),
              (Trace{"proceedNMTstateChange", "resetSDO", "stopSYNC", "emergencyStop", "stopped"}));
    // The missing NMT entry shows that a master drops function code 0 in the dispatcher, which is
    // why it stayed Pre-operational.
    EXPECT_EQ(master.take(), (Trace{"proceedSYNC"}));
}

} // namespace
