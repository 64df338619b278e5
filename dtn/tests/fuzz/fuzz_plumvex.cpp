// Fuzz target: the layer's event callback as the core calls it, with what peers supply: values
// of both families in compact form (any length), the sender's address, search ends, for the
// keys of EIDs the input looks up, announces and withdraws, and for random probe ids. The core
// behind the layer is the recording one; its search results, the ratings, the number of good
// nodes and the clock are taken from the input too.
//
// What must hold: a DTN ping goes only to a value of the event being handled, of its family and
// length, rated above 0 and not below the minimum, never to an unspecified, multicast or
// broadcast address nor to port 0, and once per node per search; nothing is pinged for a probe
// id; every search end, and nothing else, reaches the application once; a lookup answers 1
// without a search only while a search for the EID runs or the node serves it; an announcement
// still served is sent once the DHT is ready. Inserted and pinged nodes, and the addresses a
// numeric bootstrap name resolves to, reach the core unchanged and its results come back.
#include "plumvex.h"
#include "recording_core.hpp"

#include "testkit/fuzz_check.h"
#include "testkit/fuzz_input.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

using Input = testkit::FuzzInput;

// What the harness knows of the layer from outside, as the application and the core see it.
struct Model {
    std::map<std::string, time_t> looked_up;             // key -> time of its first lookup since the start
    std::set<std::string> served;                        // keys announced and not withdrawn
    std::set<std::string> announced_unsent;              // served keys never yet searched under the port
    std::set<std::string> ever_sent;                     // keys searched under the port since the start
    std::set<std::string> probes;                        // random probe ids registered for blacklisting
    std::map<std::string, int> running;                  // key -> lookup searches started, not yet ended
    std::map<std::string, std::set<std::string>> pinged; // key -> nodes pinged since its last search
    size_t searches_seen = 0;
};

Model model;
plum_vex_context ctx;
const int ctx_port = 4556;

// The compact form of a record: the address bytes, then the port, as the values carry them.
std::string compact_of(const sockaddr_storage &record)
{
    if (record.ss_family == AF_INET) {
        const auto &s = reinterpret_cast<const sockaddr_in &>(record);
        return std::string(reinterpret_cast<const char *>(&s.sin_addr), 4) +
               std::string(reinterpret_cast<const char *>(&s.sin_port), 2);
    }
    const auto &s = reinterpret_cast<const sockaddr_in6 &>(record);
    return std::string(reinterpret_cast<const char *>(&s.sin6_addr), 16) +
           std::string(reinterpret_cast<const char *>(&s.sin6_port), 2);
}

std::string node_text(const PingCall &p)
{
    return std::to_string(p.family) + "/" + p.address + "/" + std::to_string(p.port);
}

// Takes note of the searches the layer started since the last look.
void note_searches()
{
    for (; model.searches_seen < core.searches.size(); model.searches_seen++) {
        const SearchCall &s = core.searches[model.searches_seen];
        FUZZ_CHECK(s.callback != nullptr);
        FUZZ_CHECK(s.af == AF_INET || s.af == AF_INET6);
        int result = s.af == AF_INET ? core.search_result4 : core.search_result6;
        // Only a lookup's search is one a repeated lookup waits for.
        if (result >= 0 && s.port == 0) model.running[s.key]++;
        model.pinged.erase(s.key);
        if (s.port == ctx_port) {
            model.announced_unsent.erase(s.key);
            model.ever_sent.insert(s.key);
        } else {
            FUZZ_CHECK(s.port == 0);
        }
    }
}

bool blacklisting;

void start_layer(uint8_t setup)
{
    plum_vex_initstruct(&ctx);
    ctx.ipv4socket = 100; // never touched by the recording core
    ctx.ipv6socket = 101;
    ctx.port = ctx_port;
    ctx.type = 1 + setup % 3;
    ctx.minimum_rating = (setup / 3) % 4;
    blacklisting = (setup / 12) % 2;
    plum_vex_blacklist(blacklisting);
    FUZZ_CHECK(plum_vex_init(&ctx) == 1);
    model = Model{};
    model.searches_seen = core.searches.size();
}

dht_callback *the_callback()
{
    if (!core.searches.empty()) return core.searches.back().callback;
    time_t tosleep = 0;
    plum_vex_periodic(&ctx, nullptr, 0, nullptr, 0, &tosleep);
    note_searches();
    return core.periodic_callback;
}

bool pingable(const PingCall &p)
{
    if (p.port == 0) return false;
    if (p.family == AF_INET) {
        in_addr a;
        inet_pton(AF_INET, p.address.c_str(), &a);
        uint32_t h = ntohl(a.s_addr);
        return h != 0 && h != 0xFFFFFFFFu && (h >> 28) != 0xE;
    }
    in6_addr a;
    inet_pton(AF_INET6, p.address.c_str(), &a);
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_MULTICAST(&a)) return false;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        uint32_t h;
        memcpy(&h, a.s6_addr + 12, 4);
        h = ntohl(h);
        return h != 0 && h != 0xFFFFFFFFu && (h >> 28) != 0xE;
    }
    return true;
}

// A key the input names: one of its EIDs', a probe id, or 20 bytes of its own.
std::string pick_key(Input &in, const std::vector<std::string> &eids)
{
    uint8_t how = in.byte();
    if (how % 4 == 3) {
        std::string k = in.bytes(20);
        k.resize(20, '\0');
        return k;
    }
    if (how % 4 == 2 && !model.probes.empty()) {
        auto it = model.probes.begin();
        std::advance(it, (how / 4) % model.probes.size());
        return *it;
    }
    return key_of(eids[(how / 4) % eids.size()]);
}

void values_event(Input &in, const std::vector<std::string> &eids)
{
    uint8_t shape = in.byte();
    // Now and then an event the layer does not know.
    int event = 1 + shape % 2;
    if (shape % 8 == 7) event = shape & 8 ? 0 : 5 + in.byte();
    std::string key = pick_key(in, eids);
    std::string data = in.bytes(in.byte());

    // The sender, as the core hands it over: an address of its own family and length, or none.
    std::vector<unsigned char> from;
    uint8_t who = in.byte();
    if (who % 3 == 1) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        std::string a = in.bytes(6);
        a.resize(6, '\0');
        memcpy(&s.sin_addr, a.data(), 4);
        memcpy(&s.sin_port, a.data() + 4, 2);
        from.assign(reinterpret_cast<unsigned char *>(&s), reinterpret_cast<unsigned char *>(&s) + sizeof s);
    } else if (who % 3 == 2) {
        sockaddr_in6 s{};
        s.sin6_family = AF_INET6;
        std::string a = in.bytes(18);
        a.resize(18, '\0');
        memcpy(&s.sin6_addr, a.data(), 16);
        memcpy(&s.sin6_port, a.data() + 16, 2);
        from.assign(reinterpret_cast<unsigned char *>(&s), reinterpret_cast<unsigned char *>(&s) + sizeof s);
    }
    core.ratings.clear();
    core.rating_calls.clear();
    size_t rated = in.byte() % 8;
    for (size_t i = 0; i < rated; i++)
        core.ratings.push_back(int(in.byte() % 5) - 1);
    size_t pings_before = core.dtn_pings.size();
    size_t done_before = core.operations_done.size();
    size_t blacklisted_before = size_t(plum_vex_blacklisted_nodes());

    // Exact-size copies, so that a read past what the core handed over shows.
    std::vector<unsigned char> data_copy(data.begin(), data.end());
    the_callback()(nullptr, event, reinterpret_cast<const unsigned char *>(key.data()),
                   data_copy.empty() ? nullptr : data_copy.data(), data_copy.size(),
                   from.empty() ? nullptr : reinterpret_cast<const sockaddr *>(from.data()),
                   int(from.size()));

    FUZZ_CHECK(core.operations_done.size() == done_before);
    bool values = event == 1 || event == 2;
    bool probe = model.probes.count(key) != 0;
    size_t blacklisted = size_t(plum_vex_blacklisted_nodes());
    FUZZ_CHECK(blacklisted == blacklisted_before ||
               (values && probe && blacklisted == blacklisted_before + 1));
    if (!values || probe || !model.looked_up.count(key)) {
        FUZZ_CHECK(core.dtn_pings.size() == pings_before);
        FUZZ_CHECK(core.rating_calls.empty());
        return;
    }
    int family = event == 1 ? AF_INET : AF_INET6;
    size_t size = family == AF_INET ? 6 : 18;
    size_t count = data.size() / size;
    // A lookup is cleaned up 1800 seconds after its last start at the earliest; after that its
    // values may be dropped, all of them.
    bool kept = core.fake_now - model.looked_up[key] <= 1800;
    if (!kept && core.rating_calls.empty()) {
        FUZZ_CHECK(core.dtn_pings.size() == pings_before);
        return;
    }
    FUZZ_CHECK(core.rating_calls.size() == count);
    for (size_t i = 0; i < count; i++) {
        // Each value is rated on its own record, holding that value.
        const sockaddr_storage &record = core.rating_calls[i].record;
        FUZZ_CHECK(record.ss_family == family);
        FUZZ_CHECK(compact_of(record) == data.substr(i * size, size));
        FUZZ_CHECK(core.rating_calls[i].key == key);
        FUZZ_CHECK(core.rating_calls[i].fromlen == int(from.size()));
    }
    std::set<std::string> &already = model.pinged[key];
    size_t next_value = 0;
    for (size_t j = pings_before; j < core.dtn_pings.size(); j++) {
        const PingCall &p = core.dtn_pings[j];
        FUZZ_CHECK(p.family == family);
        FUZZ_CHECK(p.length == (family == AF_INET ? 16 : 28));
        FUZZ_CHECK(pingable(p));
        // The ping is one of this event's values, in their order, with a rating that passes.
        bool found = false;
        for (; next_value < count && !found; next_value++) {
            PingCall v =
                describe(reinterpret_cast<const sockaddr *>(&core.rating_calls[next_value].record), 0);
            int rating = next_value < core.ratings.size() ? core.ratings[next_value] : 0;
            found = v.address == p.address && v.port == p.port && rating > 0 &&
                    unsigned(rating) >= ctx.minimum_rating;
        }
        FUZZ_CHECK(found);
        // Once per search; a lookup cleaned up and made again starts afresh, search or not.
        bool first = already.insert(node_text(p)).second;
        FUZZ_CHECK(first || !kept);
    }
}

void search_end(Input &in, const std::vector<std::string> &eids)
{
    int event = 3 + in.byte() % 2;
    std::string key = pick_key(in, eids);
    size_t done_before = core.operations_done.size();
    size_t pings_before = core.dtn_pings.size();
    the_callback()(nullptr, event, reinterpret_cast<const unsigned char *>(key.data()), nullptr, 0, nullptr,
                   0);
    FUZZ_CHECK(core.operations_done.size() == done_before + 1);
    FUZZ_CHECK(core.operations_done.back() == key);
    FUZZ_CHECK(core.dtn_pings.size() == pings_before);
    model.running.erase(key);
}

void lookup(const std::string &eid)
{
    std::string key = key_of(eid);
    int level = plum_vex_ready_for_work(&ctx);
    size_t before = core.searches.size();
    int rc = plum_vex_lookup(&ctx, reinterpret_cast<const unsigned char *>(eid.data()), eid.size());
    if (level == 0) {
        FUZZ_CHECK(rc == 0);
        FUZZ_CHECK(core.searches.size() == before);
        return;
    }
    model.looked_up.emplace(key, core.fake_now);
    bool searched = core.searches.size() > before;
    bool waits = model.running.count(key) != 0;
    bool served = model.served.count(key) != 0;
    if (!searched) {
        FUZZ_CHECK(rc == 1);
        FUZZ_CHECK(waits || served);
    }
    if (!waits && !served) FUZZ_CHECK(searched);
    note_searches();
}

void announce(const std::string &eid, int kind)
{
    std::string key = key_of(eid);
    size_t added = core.added_eids.size();
    plum_vex_announce(&ctx, reinterpret_cast<const unsigned char *>(eid.data()), eid.size(), kind);
    FUZZ_CHECK(core.added_eids.size() == added + 1);
    FUZZ_CHECK(core.added_eids.back() == std::make_pair(eid, kind));
    model.served.insert(key);
    // A re-activated announcement that went out before waits for its re-announcement age.
    if (!model.ever_sent.count(key)) model.announced_unsent.insert(key);
    note_searches();
}

void deannounce(const std::string &eid)
{
    plum_vex_deannounce(reinterpret_cast<const unsigned char *>(eid.data()), eid.size());
    std::string key = key_of(eid);
    model.served.erase(key);
    model.announced_unsent.erase(key);
}

void periodic(Input &in)
{
    static const int steps[] = {0, 1, 599, 600, 1799, 1801, 3600, 4 * 3600};
    core.fake_now += steps[in.byte() % 8];
    time_t tosleep = 0;
    int level = plum_vex_ready_for_work(&ctx);
    plum_vex_periodic(&ctx, nullptr, 0, nullptr, 0, &tosleep);
    FUZZ_CHECK(core.periodic_ctx == &ctx);
    note_searches();
    // Once the DHT is ready, every announcement still served has gone out under the port,
    // however long it waited.
    if (level >= 2)
        for (const auto &k : model.announced_unsent)
            FUZZ_CHECK(!model.served.count(k));
}

// An address of the family the input picks (or another family), with a length that may be
// short, as an application may hand one to the layer.
struct Address {
    sockaddr_storage ss{};
    int len = 0;
};

Address pick_address(Input &in)
{
    Address a;
    uint8_t how = in.byte();
    std::string bytes = in.bytes(18);
    bytes.resize(18, '\0');
    if (how % 3 == 0) {
        auto &s = reinterpret_cast<sockaddr_in &>(a.ss);
        s.sin_family = AF_INET;
        memcpy(&s.sin_addr, bytes.data(), 4);
        memcpy(&s.sin_port, bytes.data() + 4, 2);
        a.len = sizeof s;
    } else if (how % 3 == 1) {
        auto &s = reinterpret_cast<sockaddr_in6 &>(a.ss);
        s.sin6_family = AF_INET6;
        memcpy(&s.sin6_addr, bytes.data(), 16);
        memcpy(&s.sin6_port, bytes.data() + 16, 2);
        a.len = sizeof s;
    } else {
        a.ss.ss_family = AF_UNIX;
        a.len = 2;
    }
    if (how & 0x80) a.len = how & 0x1F; // a length that need not fit the family
    return a;
}

void insert_node(Input &in)
{
    std::string id = in.bytes(20);
    id.resize(20, '\0');
    Address a = pick_address(in);
    core.insert_result = int(in.byte() % 3) - 1;
    size_t before = core.inserts.size();
    int rc = plum_vex_insert_node(reinterpret_cast<const unsigned char *>(id.data()),
                                  reinterpret_cast<sockaddr *>(&a.ss), a.len);
    FUZZ_CHECK(rc == core.insert_result);
    FUZZ_CHECK(core.inserts.size() == before + 1);
    FUZZ_CHECK(core.inserts.back().id == id);
    FUZZ_CHECK(core.inserts.back().sa == reinterpret_cast<sockaddr *>(&a.ss));
    FUZZ_CHECK(core.inserts.back().salen == a.len);
    core.insert_result = 1;
}

bool same_ping(const PingCall &a, const PingCall &b)
{
    return a.family == b.family && a.length == b.length && a.address == b.address && a.port == b.port;
}

void ping_node(Input &in)
{
    Address a = pick_address(in);
    core.ping_result = int(in.byte() % 3) - 2;
    size_t before = core.pings.size();
    int rc = plum_vex_ping_node(reinterpret_cast<const sockaddr *>(&a.ss), a.len);
    FUZZ_CHECK(rc == core.ping_result);
    FUZZ_CHECK(core.pings.size() == before + 1);
    FUZZ_CHECK(same_ping(core.pings.back(), describe(reinterpret_cast<const sockaddr *>(&a.ss), a.len)));
    core.ping_result = 0;
}

// The bootstrap name is a numeric address, which the resolver reads without asking DNS, and
// the service a port number, which needs no services table: the outcome depends on the input
// alone. A null name resolves only where the build configured a default name.
void dns_bootstrap(Input &in)
{
    uint8_t how = in.byte();
    const int type = how % 4;
    const bool v6 = (how & 4) != 0;
    const bool no_name = (how & 0x18) == 0x18 && !PLUMVEX_BOOTSTRAP_NAME[0];
    const bool no_service = (how & 0x20) != 0;
    core.ping_result = (how & 0x40) ? -1 - int(in.byte() % 3) : 0;
    std::string raw = in.bytes(v6 ? 16 : 4);
    raw.resize(v6 ? 16 : 4, '\0');
    char name[INET6_ADDRSTRLEN];
    FUZZ_CHECK(inet_ntop(v6 ? AF_INET6 : AF_INET, raw.data(), name, sizeof name) != nullptr);
    int port = in.byte() << 8;
    port |= in.byte();
    std::string service = std::to_string(port);

    const int saved_type = ctx.type;
    ctx.type = type;
    size_t before = core.pings.size();
    int rc = plum_vex_dns_bootstrap(&ctx, no_name ? nullptr : name, no_service ? nullptr : service.c_str());
    ctx.type = saved_type;
    const int ping_result = core.ping_result;
    core.ping_result = 0;

    if (type == 0 || no_name) {
        FUZZ_CHECK(rc == (type == 0 ? 0 : EAI_NONAME));
        FUZZ_CHECK(core.pings.size() == before);
        return;
    }
    // A v4-mapped name may stand for its IPv4 address when only IPv4 is asked for (the C
    // library decides); otherwise a name of the other family has no address.
    in6_addr mapped;
    memcpy(&mapped, raw.data(), v6 ? 16 : 0);
    if (type == 1 && v6 && IN6_IS_ADDR_V4MAPPED(&mapped) && core.pings.size() == before + 1) {
        const PingCall &p = core.pings.back();
        char v4[INET_ADDRSTRLEN];
        FUZZ_CHECK(inet_ntop(AF_INET, raw.data() + 12, v4, sizeof v4) != nullptr);
        FUZZ_CHECK(p.family == AF_INET && p.length == 16 && p.address == v4);
        FUZZ_CHECK(p.port == (no_service ? 6881 : port));
        FUZZ_CHECK(rc == (ping_result < 0 ? -1 : 0));
        return;
    }
    if ((type == 1 && v6) || (type == 2 && !v6)) {
        FUZZ_CHECK(rc != 0);
        FUZZ_CHECK(core.pings.size() == before);
        return;
    }
    FUZZ_CHECK(core.pings.size() == before + 1);
    const PingCall &p = core.pings.back();
    FUZZ_CHECK(p.family == (v6 ? AF_INET6 : AF_INET));
    FUZZ_CHECK(p.length == (v6 ? 28 : 16));
    FUZZ_CHECK(p.address == name);
    FUZZ_CHECK(p.port == (no_service ? 6881 : port));
    FUZZ_CHECK(rc == (ping_result < 0 ? -1 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    reset_core();
    core.fake_now = 1700000000;
    uint8_t setup = in.byte();
    start_layer(setup);

    std::vector<std::string> eids = {"dtn://a", "dtn://b/inbox", ""};
    for (int ops = 0; ops < 64 && !in.empty(); ops++) {
        uint8_t op = in.byte();
        // The top values call what an application calls around the layer's own work.
        if (op >= 252) {
            if (op == 252)
                insert_node(in);
            else if (op == 253)
                ping_node(in);
            else
                dns_bootstrap(in);
            continue;
        }
        switch (op % 12) {
        case 0:
            // Below 30: the "has been ready" mark never clears, and inputs must not depend on
            // the ones before.
            core.good4 = in.byte() % 30;
            core.good6 = in.byte() % 30;
            break;
        case 1:
            lookup(eids[in.byte() % eids.size()]);
            break;
        case 2:
            announce(eids[in.byte() % eids.size()], int(in.byte()));
            break;
        case 3:
            deannounce(eids[in.byte() % eids.size()]);
            break;
        case 4:
        case 5:
            values_event(in, eids);
            break;
        case 6:
            search_end(in, eids);
            break;
        case 7:
            periodic(in);
            break;
        case 8: {
            size_t before = core.searches.size();
            plum_vex_start_random_lookup(&ctx);
            for (size_t i = before; i < core.searches.size(); i++)
                FUZZ_CHECK(core.searches[i].port == 0 && core.searches[i].key == core.searches[before].key);
            if (core.searches.size() > before && blacklisting) model.probes.insert(core.searches[before].key);
            note_searches();
            break;
        }
        case 9: {
            uint8_t r = in.byte();
            core.search_result4 = int(r % 3) - 1;
            core.search_result6 = int((r / 3) % 3) - 1;
            break;
        }
        case 10:
            if (eids.size() < 6)
                eids.push_back(in.bytes(in.byte() % 48));
            else
                eids[in.byte() % eids.size()] = in.bytes(in.byte() % 48);
            break;
        default:
            plum_vex_uninit();
            start_layer(setup);
            break;
        }
    }
    plum_vex_uninit();
    core.fake_now = 0;
    return 0;
}
