// The DHT layer against the recording core: socket set-up, the lookup and announcement tables,
// periodic work and the event callback's values, ratings, pings and blacklist probes.
#include "plumvex.h"
#include "compact_address.hpp"
#include "free_port.hpp"
#include "recording_core.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <unistd.h>

namespace
{

// The layer takes an EID as unsigned bytes plus a length. The cast changes just the pointer type,
// so the result points into the caller's string and lives no longer than it does.
const unsigned char *bytes(const char *s)
{
    return reinterpret_cast<const unsigned char *>(s);
}

std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: with a signed char, a byte such as 0xdc would shift to a
    // negative index. Here 0xdc gives digits[13] and digits[12], so "dc".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class Layer : public ::testing::Test
{
  protected:
    plum_vex_context ctx{};

    void SetUp() override
    {
        reset_core();
        plum_vex_blacklist(0);
        plum_vex_initstruct(&ctx);
        ctx.ipv4socket = 100; // the recording core never touches them
        ctx.ipv6socket = 101;
        ASSERT_EQ(plum_vex_init(&ctx), 1);
    }
    void TearDown() override { plum_vex_uninit(); }
    void ready(int good) { core.good4 = good; }
    int lookup(const char *eid) { return plum_vex_lookup(&ctx, bytes(eid), strlen(eid)); }
    int announce(const char *eid, int kind = 7)
    {
        return plum_vex_announce(&ctx, bytes(eid), strlen(eid), kind);
    }
    void periodic() { plum_vex_periodic(&ctx, nullptr, 0, nullptr, 0, nullptr); }
    // The callback the layer handed to the core.
    dht_callback *callback()
    {
        if (!core.searches.empty()) return core.searches.back().callback;
        periodic();
        return core.periodic_callback;
    }
    void search_ended(const std::string &key, int event = 3)
    {
        callback()(nullptr, event, reinterpret_cast<const unsigned char *>(key.data()), nullptr, 0, nullptr,
                   0);
    }
    void values(const std::string &key, int event, const std::string &data, const sockaddr *from, int fromlen)
    {
        callback()(nullptr, event, reinterpret_cast<const unsigned char *>(key.data()), data.data(),
                   data.size(), from, fromlen);
    }
};

// Callers keep the result in a local variable, since the recording core stores the sender's
// address in its rating calls and does not copy the structure.
sockaddr_in sender4()
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.9", &s.sin_addr);
    s.sin_port = htons(4000);
    return s;
}

TEST(Context, InitstructSetsTheDefaultsAndARandomId)
{
    reset_core();
    // An unusual result shows that plum_vex_initstruct passes on what dht_random_bytes returned.
    core.random_result = 20;
    plum_vex_context ctx;
    // The pattern makes a field that plum_vex_initstruct leaves alone visible: it would read as
    // 0x55 bytes and not as its default.
    memset(&ctx, 0x55, sizeof ctx);
    EXPECT_EQ(plum_vex_initstruct(&ctx), 20);
    EXPECT_EQ(ctx.ipv4socket, -1);
    EXPECT_EQ(ctx.ipv6socket, -1);
    EXPECT_EQ(ctx.port, 9999);
    EXPECT_EQ(ctx.type, 3);
    EXPECT_EQ(ctx.bind4, nullptr);
    EXPECT_EQ(ctx.bind6, nullptr);
    EXPECT_EQ(ctx.minimum_rating, 0u);
    EXPECT_EQ(ctx.spare, 0);
    EXPECT_NE(ctx.id[0], 0x55);
    // The recording core's random bytes count up by one, so neighbours in the id differ by one.
    // The cast keeps this true at the wrap from 0xFF to 0x00.
    EXPECT_EQ(ctx.id[1], static_cast<unsigned char>(ctx.id[0] + 1)) << "the id comes from dht_random_bytes";
}

TEST(Context, KeyIsTheSha1OfTheEid)
{
    // Python: hashlib.sha1(b"dtn://x").hexdigest()
    EXPECT_EQ(hex(key_of("dtn://x")), "dc6409deb162e48dda827b0a7a950ae83fa79e3f");
}

// ---- socket set-up ----

struct SocketCase {
    const char *name;
    int type;
    bool want4, want6;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages, where
// it would otherwise dump the raw bytes of the structure.
void PrintTo(const SocketCase &c, std::ostream *os)
{
    *os << c.name;
}

class Sockets : public ::testing::TestWithParam<SocketCase>
{
};

TEST_P(Sockets, BindsTheFamiliesTheTypeAsksFor)
{
    reset_core();
    plum_vex_context ctx;
    plum_vex_initstruct(&ctx);
    ctx.type = GetParam().type;
    HeldPort held;
    // Port 0 would make plum_vex_init_sockets return -3 before it opens anything, so the test
    // cannot go on without a real port.
    ASSERT_NE(held.port(), 0);
    ctx.port = held.port();
    ctx.bind4 = "127.0.0.1";
    ctx.bind6 = "::1";
    ASSERT_EQ(plum_vex_init_sockets(&ctx), 0);
    // Comparing two booleans checks both directions: a wanted socket must exist, and an unwanted
    // one must not.
    EXPECT_EQ(ctx.ipv4socket >= 0, GetParam().want4);
    EXPECT_EQ(ctx.ipv6socket >= 0, GetParam().want6);
    if (ctx.ipv4socket >= 0) {
        sockaddr_in s{};
        socklen_t len = sizeof s;
        // The kernel is asked for the bound address, so the check does not depend on what the
        // layer believes it has bound.
        ASSERT_EQ(getsockname(ctx.ipv4socket, reinterpret_cast<sockaddr *>(&s), &len), 0);
        EXPECT_EQ(ntohs(s.sin_port), ctx.port);
        EXPECT_EQ(s.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    }
    if (ctx.ipv6socket >= 0) {
        sockaddr_in6 s{};
        socklen_t len = sizeof s;
        ASSERT_EQ(getsockname(ctx.ipv6socket, reinterpret_cast<sockaddr *>(&s), &len), 0);
        EXPECT_EQ(ntohs(s.sin6_port), ctx.port);
        EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&s.sin6_addr));
        // Starting from 0 means a failing getsockopt also fails the expectation. The option
        // matters because both families share one port: on Linux, an IPv6 wildcard socket without
        // it would clash with the IPv4 wildcard one.
        int v6only = 0;
        socklen_t olen = sizeof v6only;
        getsockopt(ctx.ipv6socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &olen);
        EXPECT_EQ(v6only, 1);
    }
    plum_vex_close_sockets(&ctx);
}

INSTANTIATE_TEST_SUITE_P(Types, Sockets,
                         ::testing::Values(SocketCase{"none", 0, false, false},
                                           SocketCase{"ipv4", 1, true, false},
                                           SocketCase{"ipv6", 2, false, true},
                                           SocketCase{"both", 3, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SocketErrors, PortOutsideTheRangeCreatesNothing)
{
    // 0 and 65536 are the nearest values on either side of the valid range 1 to 65535. The
    // descriptors must still hold the -1 from plum_vex_initstruct, which shows that the port is
    // checked before a socket is stored.
    for (int port : {0, 65536, -1}) {
        plum_vex_context ctx;
        plum_vex_initstruct(&ctx);
        ctx.port = port;
        EXPECT_EQ(plum_vex_init_sockets(&ctx), -3) << port;
        EXPECT_EQ(ctx.ipv4socket, -1);
        EXPECT_EQ(ctx.ipv6socket, -1);
    }
}

TEST(SocketErrors, FailingIpv4SocketStillOpensIpv6)
{
    reset_core();
    HeldPort held;
    ASSERT_NE(held.port(), 0);
    // The replaced socket() now fails for this family with EAFNOSUPPORT, while IPv6 sockets are
    // still created for real.
    core.failing_socket_family = AF_INET;
    plum_vex_context ctx;
    plum_vex_initstruct(&ctx);
    ctx.port = held.port();
    testing::internal::CaptureStderr();
    int rc = plum_vex_init_sockets(&ctx);
    std::string err = testing::internal::GetCapturedStderr();
    // -1 is no address family, so socket() works again for all of them. It is put back before the
    // expectations, whatever their outcome.
    core.failing_socket_family = -1;
    EXPECT_EQ(rc, -1);
    // rfind with position 0 can match just at the start, so this is a prefix test: the message
    // must begin with the failing call's name.
    EXPECT_EQ(err.rfind("socket(IPv4)", 0), 0u) << err;
    EXPECT_LT(ctx.ipv4socket, 0);
    EXPECT_GE(ctx.ipv6socket, 0) << "the IPv6 descriptor stays in the record";
    // Closing is still the caller's job after an error return, because the IPv6 descriptor is
    // open.
    plum_vex_close_sockets(&ctx);
}

TEST(SocketErrors, FailingIpv6SocketIsMinusTwo)
{
    reset_core();
    core.failing_socket_family = AF_INET6;
    // Type 2 never asks for IPv4, while type 3 reaches the IPv6 failure after an IPv4 socket was
    // made. Both must report -2.
    for (int type : {2, 3}) {
        plum_vex_context ctx;
        plum_vex_initstruct(&ctx);
        ctx.type = type;
        testing::internal::CaptureStderr();
        EXPECT_EQ(plum_vex_init_sockets(&ctx), -2);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("socket(IPv6)"), std::string::npos);
        plum_vex_close_sockets(&ctx);
    }
    core.failing_socket_family = -1;
}

TEST(SocketErrors, MalformedBindAddressFallsBackToTheWildcard)
{
    reset_core();
    plum_vex_context ctx;
    plum_vex_initstruct(&ctx);
    HeldPort held;
    ASSERT_NE(held.port(), 0);
    ctx.port = held.port();
    ctx.bind4 = "x.y";
    ctx.bind6 = "not-an-address";
    testing::internal::CaptureStderr();
    // A bind address that cannot be parsed is no error for the return value: the call gives 0, and
    // just the text on stderr tells. The sockets then listen on all interfaces, as the checks
    // below confirm.
    ASSERT_EQ(plum_vex_init_sockets(&ctx), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("wrong bind interface: IPv4"), std::string::npos) << err;
    EXPECT_NE(err.find("wrong bind interface: IPv6"), std::string::npos) << err;
    sockaddr_in s{};
    socklen_t len = sizeof s;
    getsockname(ctx.ipv4socket, reinterpret_cast<sockaddr *>(&s), &len);
    EXPECT_EQ(s.sin_addr.s_addr, htonl(INADDR_ANY));
    sockaddr_in6 s6{};
    // The previous getsockname left the IPv4 size, 16, in len. Without the new value the 28-byte
    // IPv6 answer would be cut off in the middle of its address.
    len = sizeof s6;
    getsockname(ctx.ipv6socket, reinterpret_cast<sockaddr *>(&s6), &len);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&s6.sin6_addr));
    plum_vex_close_sockets(&ctx);
}

TEST(SocketErrors, PortInUseFailsTheBind)
{
    reset_core();
    HeldPort held;
    int port = held.port();
    ASSERT_NE(port, 0);
    // This socket takes the same loopback address and port first, without SO_REUSEADDR, so that
    // the layer's own bind must fail.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(uint16_t(port));
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&s), sizeof s), 0);
    plum_vex_context ctx;
    plum_vex_initstruct(&ctx);
    ctx.type = 1;
    ctx.port = port;
    ctx.bind4 = "127.0.0.1";
    testing::internal::CaptureStderr();
    // A failed bind returns the same -1 as a failed socket(). The text on stderr is what tells the
    // two apart, hence the check for "bind(IPv4)".
    EXPECT_EQ(plum_vex_init_sockets(&ctx), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bind(IPv4)"), std::string::npos);
    plum_vex_close_sockets(&ctx);
    close(holder);
}

// ---- init, search, lookups ----

TEST_F(Layer, InitHandsTheSocketsToTheCore)
{
    EXPECT_EQ(core.init_s, 100);
    EXPECT_EQ(core.init_s6, 101);
}

TEST_F(Layer, SearchFollowsTheTypeIpv4First)
{
    // r4 and r6 are the core's answers for the two families. The return value is that of the last
    // search made: type 3 with 5 and 6 gives 6, but with -1 for IPv4 it gives -1 and IPv6 is never
    // asked. A type outside 1 to 3 searches nothing and returns 0.
    struct Case {
        int type, r4, r6, expected;
        std::vector<int> families;
    } cases[] = {
        {0, 5, 6, 0, {}},          {1, 5, 6, 5, {AF_INET}},
        {2, 5, 6, 6, {AF_INET6}},  {3, 5, 6, 6, {AF_INET, AF_INET6}},
        {3, -1, 6, -1, {AF_INET}}, // a failed IPv4 search stops there
        {4, 5, 6, 0, {}},
    };
    unsigned char key[20] = {1};
    for (const auto &c : cases) {
        // The list is emptied per case, because the searches of the previous row would otherwise
        // be counted again.
        core.searches.clear();
        core.search_result4 = c.r4;
        core.search_result6 = c.r6;
        ctx.type = c.type;
        EXPECT_EQ(plum_vex_search(&ctx, key, 42), c.expected) << c.type;
        std::vector<int> families;
        for (const auto &s : core.searches) {
            families.push_back(s.af);
            EXPECT_EQ(s.port, 42);
            EXPECT_NE(s.callback, nullptr);
        }
        EXPECT_EQ(families, c.families) << c.type;
    }
}

TEST_F(Layer, LookupBeforeReadyRecordsNothing)
{
    ready(0);
    EXPECT_EQ(lookup("dtn://x"), 0);
    EXPECT_TRUE(core.searches.empty());
    ready(8);
    EXPECT_EQ(lookup("dtn://x"), 1);
    ASSERT_EQ(core.searches.size(), 2u) << "the first ready lookup starts the search";
}

TEST_F(Layer, RepeatedLookupWaitsForTheRunningSearch)
{
    ready(8);
    // 9 cannot be mistaken for the 1 that a lookup returns when it starts no search. It is the
    // IPv6 result, since IPv6 is searched last.
    core.search_result6 = 9;
    EXPECT_EQ(lookup("dtn://x"), 9);
    ASSERT_EQ(core.searches.size(), 2u);
    EXPECT_EQ(core.searches[0].key, key_of("dtn://x"));
    EXPECT_EQ(core.searches[0].port, 0) << "lookups announce nothing";

    EXPECT_EQ(lookup("dtn://x"), 1);
    EXPECT_EQ(core.searches.size(), 2u) << "no second search while the first runs";

    // The search ends (asked for again meanwhile, so status 3); the next periodic pass at
    // readiness above 1 searches again.
    search_ended(key_of("dtn://x"));
    EXPECT_EQ(core.operations_done, std::vector<std::string>{key_of("dtn://x")});
    periodic();
    // One round of searching adds two entries, one per family, so the total goes from 2 to 4 here
    // and to 6 after the later lookup.
    EXPECT_EQ(core.searches.size(), 4u);

    // That search ends too; a later lookup starts a fresh one.
    search_ended(key_of("dtn://x"), 4);
    EXPECT_EQ(lookup("dtn://x"), 9);
    EXPECT_EQ(core.searches.size(), 6u);
}

TEST_F(Layer, LookupOfAnOwnEidIsRecordedWithoutSearch)
{
    ready(8);
    announce("dtn://me");
    // The announcement made searches of its own. They are dropped so that the list shows just what
    // the lookup does.
    core.searches.clear();
    EXPECT_EQ(lookup("dtn://me"), 1);
    EXPECT_TRUE(core.searches.empty());
    // Recorded: values for it are now rated.
    core.ratings = {1};
    sockaddr_in from = sender4();
    values(key_of("dtn://me"), 1, compact4("10.1.2.3", 4556), reinterpret_cast<sockaddr *>(&from),
           sizeof from);
    EXPECT_EQ(core.rating_calls.size(), 1u);
}

TEST_F(Layer, LookupWhoseSearchDidNotStartIsAskedAgain)
{
    ready(8);
    // In the first case the IPv4 failure stops the round after one search; in the second both
    // searches are made and the last one fails. So started is 1 or 2, while the lookup returns -1
    // either way.
    struct Case {
        int r4, r6;
    } cases[] = {{-1, 1}, {1, -1}}; // the IPv4 search fails, or the IPv6 one after it
    for (const auto &c : cases) {
        // A restart empties the tables, so the second case also begins with a key that was not
        // looked up before.
        plum_vex_uninit();
        plum_vex_init(&ctx);
        core.searches.clear();
        core.search_result4 = c.r4;
        core.search_result6 = c.r6;
        EXPECT_EQ(lookup("dtn://x"), -1);
        size_t started = core.searches.size();
        core.search_result4 = core.search_result6 = 7;
        EXPECT_EQ(lookup("dtn://x"), 7) << "no search-ended event will come for the failed one";
        EXPECT_EQ(core.searches.size(), started + 2);
    }
}

TEST_F(Layer, RepeatedLookupWhoseSecondSearchDidNotStartIsAskedAgain)
{
    ready(8);
    lookup("dtn://x");
    EXPECT_EQ(lookup("dtn://x"), 1) << "asked for again while the search runs";
    search_ended(key_of("dtn://x"));
    // With IPv4 failing, the periodic round stops after one search. The lookup that follows makes
    // two more, which gives the 3 at the end.
    core.search_result4 = -1;
    core.searches.clear();
    periodic(); // searches once more, but the search does not start
    ASSERT_EQ(core.searches.size(), 1u);
    EXPECT_EQ(core.searches[0].key, key_of("dtn://x"));
    core.search_result4 = 7;
    core.search_result6 = 7;
    EXPECT_EQ(lookup("dtn://x"), 7);
    EXPECT_EQ(core.searches.size(), 3u);
}

TEST_F(Layer, WithdrawnEidIsSearchedOnTheNextLookup)
{
    ready(8);
    core.search_result6 = 5;
    announce("dtn://me");
    core.searches.clear();
    // These lookups must not leave the key marked as being searched. No search runs for it, so no
    // end event would come, and the lookup after the withdrawal would wait for ever.
    EXPECT_EQ(lookup("dtn://me"), 1) << "served here: no search";
    EXPECT_EQ(lookup("dtn://me"), 1);
    EXPECT_TRUE(core.searches.empty());
    plum_vex_deannounce(bytes("dtn://me"), 8);
    EXPECT_EQ(lookup("dtn://me"), 5);
    ASSERT_EQ(core.searches.size(), 2u);
    EXPECT_EQ(core.searches[0].key, key_of("dtn://me"));
}

// ---- announcements ----

TEST_F(Layer, AnnouncementWhileNotReadyWaitsAndSurvivesCleanUp)
{
    // The clean-up pass runs on every periodic call and goes by age; the announcement that was
    // never sent carries time 0 and must still be there when the DHT becomes ready.
    for (int delay : {600, 4 * 3600}) {
        SCOPED_TRACE(delay);
        plum_vex_uninit();
        plum_vex_init(&ctx);
        reset_core();
        // Has to follow reset_core, which puts the node count back to its default along with
        // everything else.
        ready(0);
        ctx.port = 4556;
        // Read while fake_now is still 0, so this is the real time; the next line freezes the
        // clock there.
        time_t start = time(nullptr);
        core.fake_now = start;
        EXPECT_EQ(announce("dtn://early", 5), 0);
        EXPECT_TRUE(core.searches.empty());
        ASSERT_EQ(core.added_eids.size(), 1u);
        EXPECT_EQ(core.added_eids[0], std::make_pair(std::string("dtn://early"), 5));
        periodic();
        core.fake_now = start + delay - 1;
        periodic();
        EXPECT_TRUE(core.searches.empty());

        core.fake_now = start + delay;
        ready(8);
        periodic();
        ASSERT_EQ(core.searches.size(), 2u);
        EXPECT_EQ(core.searches[0].key, key_of("dtn://early"));
        EXPECT_EQ(core.searches[0].port, 4556) << "announced under the context's port";

        // Re-announced only after 600 seconds.
        periodic();
        EXPECT_EQ(core.searches.size(), 2u);
        // Exactly 600 seconds after the last sending is already enough: the limit itself counts as
        // due.
        core.fake_now += 600;
        periodic();
        EXPECT_EQ(core.searches.size(), 4u);
    }
}

TEST_F(Layer, AnnouncementOutlivesALongSpellWithTooFewNodes)
{
    // Below level 2 nothing is re-announced, so an announcement's time grows old; the
    // application still serves it, and it is sent again once enough nodes are back.
    EXPECT_TRUE(in_child([&] {
        ready(30);
        ctx.port = 4556;
        time_t start = time(nullptr);
        core.fake_now = start;
        announce("dtn://kept");
        ready(5);
        // Makes sure that the count of 5 really means level 1. At another level the next periodic
        // pass would test something else.
        ASSERT_EQ(plum_vex_ready_for_work(&ctx), 1);
        // Two hours is more than the 1800-second clean-up age, so an entry judged by its time
        // alone would be gone after this pass.
        core.fake_now = start + 7200;
        periodic();
        core.searches.clear();
        ready(8);
        periodic();
        ASSERT_EQ(core.searches.size(), 2u);
        EXPECT_EQ(core.searches[0].key, key_of("dtn://kept"));
        EXPECT_EQ(lookup("dtn://kept"), 1) << "still served";
    }));
}

TEST_F(Layer, AnnouncementWhenReadySearchesAndRepeatsDoNot)
{
    ready(8);
    ctx.port = 4556;
    core.search_result6 = 3;
    EXPECT_EQ(announce("dtn://a"), 3);
    ASSERT_EQ(core.searches.size(), 2u);
    EXPECT_EQ(core.searches[1].port, 4556);
    // 0 means that nothing was sent, as the EID is already announced and its 600 seconds are not
    // over. The first call returned 3, the result of its IPv6 search.
    EXPECT_EQ(announce("dtn://a"), 0);
    EXPECT_EQ(core.searches.size(), 2u);
    EXPECT_EQ(core.added_eids.size(), 2u) << "the core hears of every announcement";
}

TEST_F(Layer, WithdrawnAnnouncementIsCleanedUpAndLookedUpAgain)
{
    ready(8);
    core.search_result6 = 5;
    announce("dtn://gone");
    EXPECT_EQ(plum_vex_deannounce(bytes("dtn://gone"), 10), 0);
    EXPECT_EQ(core.removed_eids, std::vector<std::string>{"dtn://gone"});
    core.searches.clear();
    // The bound of 1 separates a real search, which returns 5 here, from the 1 given for an EID
    // that is served here or already being searched.
    EXPECT_GT(lookup("dtn://gone"), 1) << "no longer served: looked up in the DHT";
    // After 1800 seconds the inactive entry goes; re-announcing brings a new one and a search.
    core.fake_now = time(nullptr) + 1801;
    periodic();
    core.searches.clear();
    // An entry still in the table could answer 0, as a repeated announcement does. A positive
    // result shows that a search was started.
    EXPECT_GT(announce("dtn://gone"), 0);
    EXPECT_EQ(core.searches.size(), 2u);
}

// ---- periodic work ----

TEST_F(Layer, PeriodicAtLevelOneOrLessDoesNoTableWork)
{
    // The ready flag never clears, so the sequence runs in a child of its own.
    EXPECT_TRUE(in_child([&] {
        // Leaves an unsent announcement that a table pass would send at once. That is why the
        // empty search list below proves that no such pass took place.
        announce("dtn://a"); // not ready: waits
        ready(30);
        plum_vex_ready_for_work(&ctx); // level 3 once: the DHT has been ready
        ready(5);
        ASSERT_EQ(plum_vex_ready_for_work(&ctx), 1);
        core.periodic_result = 17;
        EXPECT_EQ(plum_vex_periodic(&ctx, nullptr, 0, nullptr, 0, nullptr), 17);
        EXPECT_TRUE(core.searches.empty());
        EXPECT_EQ(core.periodic_ctx, &ctx);
        EXPECT_NE(core.periodic_callback, nullptr);
        EXPECT_EQ(lookup("dtn://x"), 1) << "level 1 still looks up";
    }));
}

TEST_F(Layer, MinimumRatingIsCopiedFromTheContextByPeriodic)
{
    ready(8);
    lookup("dtn://x");
    sockaddr_in from = sender4();
    // Two entries, because ratings are handed out by call number and the two values calls are
    // rated as calls 0 and 1.
    core.ratings = {3, 3};
    ctx.minimum_rating = 4;
    periodic();
    values(key_of("dtn://x"), 1, compact4("10.0.0.1", 1), reinterpret_cast<sockaddr *>(&from), sizeof from);
    EXPECT_TRUE(core.dtn_pings.empty());
    // Changing the context has no effect on the callback until periodic copies the value. The same
    // node can be used again because it was not pinged the first time: 3 is below 4, but reaches
    // 3.
    ctx.minimum_rating = 3;
    periodic();
    values(key_of("dtn://x"), 1, compact4("10.0.0.1", 1), reinterpret_cast<sockaddr *>(&from), sizeof from);
    EXPECT_EQ(core.dtn_pings.size(), 1u);
}

// ---- values, ratings and pings ----

TEST_F(Layer, ValuesAreRatedOneByOneAndOnlyTheWellRatedArePinged)
{
    ready(8);
    ctx.minimum_rating = 1;
    lookup("dtn://x");
    core.ratings = {0, 2};
    sockaddr_in from = sender4();
    std::string data = compact4("10.0.0.1", 4556) + compact4("10.0.0.2", 4557) + "z"; // 13 bytes
    values(key_of("dtn://x"), 1, data, reinterpret_cast<sockaddr *>(&from), sizeof from);

    ASSERT_EQ(core.rating_calls.size(), 2u) << "two whole values, one byte ignored";
    for (size_t i = 0; i < 2; i++) {
        PingCall v = describe(reinterpret_cast<const sockaddr *>(&core.rating_calls[i].record), 16);
        EXPECT_EQ(v.address, i == 0 ? "10.0.0.1" : "10.0.0.2");
        EXPECT_EQ(v.port, i == 0 ? 4556 : 4557);
        EXPECT_EQ(core.rating_calls[i].key, key_of("dtn://x"));
        EXPECT_EQ(core.rating_calls[i].from, reinterpret_cast<sockaddr *>(&from));
        EXPECT_EQ(core.rating_calls[i].fromlen, int(sizeof from));
    }
    EXPECT_NE(core.rating_calls[0].record_address, core.rating_calls[1].record_address)
        << "each value has its own record";
    ASSERT_EQ(core.dtn_pings.size(), 1u);
    EXPECT_EQ(core.dtn_pings[0].address, "10.0.0.2");
    EXPECT_EQ(core.dtn_pings[0].port, 4557);
    EXPECT_EQ(core.dtn_pings[0].length, 16);
}

TEST_F(Layer, TooShortValuesPingNobody)
{
    ready(8);
    lookup("dtn://x");
    sockaddr_in from = sender4();
    // One byte short of a whole value in each family: 5 of 6 for IPv4, and 17 of 18 for IPv6.
    values(key_of("dtn://x"), 1, "12345", reinterpret_cast<sockaddr *>(&from), sizeof from);
    values(key_of("dtn://x"), 2, std::string(17, 'v'), reinterpret_cast<sockaddr *>(&from), sizeof from);
    EXPECT_TRUE(core.rating_calls.empty());
    EXPECT_TRUE(core.dtn_pings.empty());
}

TEST_F(Layer, DtnPingLengthIsTheValueFamilysNotTheSenders)
{
    ready(8);
    lookup("dtn://x");
    core.ratings = {1, 1};
    sockaddr_in from = sender4(); // an IPv4 sender reporting an IPv6 value
    values(key_of("dtn://x"), 2, compact6("fd00::7", 4556), reinterpret_cast<sockaddr *>(&from), sizeof from);
    // Without a sender there is no sender length to borrow, so the 28 expected below, the size of
    // sockaddr_in6, has to come from the value itself.
    values(key_of("dtn://x"), 2, compact6("fd00::8", 4556), nullptr, 0);
    ASSERT_EQ(core.dtn_pings.size(), 2u);
    for (const auto &p : core.dtn_pings) {
        EXPECT_EQ(p.family, AF_INET6);
        EXPECT_EQ(p.length, 28);
    }
    EXPECT_EQ(core.dtn_pings[0].address, "fd00::7");
}

TEST_F(Layer, NoDtnPingToUnspecifiedMulticastBroadcastOrPortZero)
{
    ready(8);
    lookup("dtn://x");
    sockaddr_in from = sender4();
    struct Case {
        int event;
        std::string value;
        bool pinged;
    } cases[] = {
        {1, compact4("0.0.0.0", 4556), false},
        {1, compact4("224.0.0.1", 4556), false},
        {1, compact4("239.255.255.250", 1900), false},
        {1, compact4("255.255.255.255", 4556), false},
        {1, compact4("10.0.0.1", 0), false},
        {1, compact4("10.0.0.1", 4556), true},
        {1, compact4("10.255.255.255", 4556), true}, // a subnet's broadcast is not known here
        {2, compact6("::", 4556), false},
        {2, compact6("ff02::1", 4556), false},
        {2, compact6("ff0e::7", 4556), false},
        {2, compact6("::ffff:224.0.0.1", 4556), false},
        {2, compact6("::ffff:255.255.255.255", 4556), false},
        {2, compact6("::ffff:0.0.0.0", 4556), false},
        {2, compact6("fd00::1", 0), false},
        {2, compact6("fd00::1", 4556), true},
        {2, compact6("::ffff:10.0.0.1", 4556), true},
        {2, compact6("::1", 4556), true},
    };
    // The rows share one search, in which a node is pinged once, so each row that expects a ping
    // names a node not pinged before it.
    for (const auto &c : cases) {
        core.dtn_pings.clear();
        core.rating_calls.clear();
        // 5 is well above the minimum of 0, which leaves the address and port alone to decide
        // about the ping.
        core.ratings = {5};
        values(key_of("dtn://x"), c.event, c.value, reinterpret_cast<sockaddr *>(&from), sizeof from);
        std::string text =
            describe(reinterpret_cast<const sockaddr *>(&core.rating_calls.at(0).record), 28).address;
        EXPECT_EQ(core.rating_calls.size(), 1u) << text << ": every value is still rated";
        EXPECT_EQ(core.dtn_pings.size(), c.pinged ? 1u : 0u) << text;
    }
}

TEST_F(Layer, NodeIsPingedOncePerSearch)
{
    ready(8);
    lookup("dtn://x");
    sockaddr_in a = sender4(), b = sender4();
    // Two senders that differ by port name the same nodes. The repeats must be dropped whoever
    // reports them, and also within one message, as n1 + n1 shows.
    b.sin_port = htons(4001);
    std::string n1 = compact4("10.0.0.1", 4556), n2 = compact4("10.0.0.2", 4556),
                n3 = compact6("fd00::3", 4556);
    // A call without an entry would be rated 0 and never pinged, which would hide a repeated ping.
    // The list is therefore longer than the seven values rated here.
    core.ratings = std::vector<int>(100, 1);
    values(key_of("dtn://x"), 1, n1 + n2, reinterpret_cast<sockaddr *>(&a), sizeof a);
    values(key_of("dtn://x"), 1, n1 + n1 + n2, reinterpret_cast<sockaddr *>(&b), sizeof b);
    values(key_of("dtn://x"), 2, n3, reinterpret_cast<sockaddr *>(&b), sizeof b);
    values(key_of("dtn://x"), 2, n3, reinterpret_cast<sockaddr *>(&a), sizeof a);
    std::vector<std::string> pinged;
    for (const auto &p : core.dtn_pings)
        pinged.push_back(p.address);
    EXPECT_EQ(pinged, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "fd00::3"}));

    // The same node, named again by another lookup's search, is pinged for that one.
    core.ratings = std::vector<int>(200, 1);
    core.rating_calls.clear();
    lookup("dtn://y");
    values(key_of("dtn://y"), 1, n1, reinterpret_cast<sockaddr *>(&a), sizeof a);
    EXPECT_EQ(core.dtn_pings.size(), 4u);

    // A new search for the first key pings its nodes again.
    search_ended(key_of("dtn://x"));
    // Emptying the calls starts the numbering of the ratings again at 0.
    core.rating_calls.clear();
    lookup("dtn://x");
    values(key_of("dtn://x"), 1, n1, reinterpret_cast<sockaddr *>(&a), sizeof a);
    EXPECT_EQ(core.dtn_pings.size(), 5u);

    // Peers that name ever more nodes for one search do not get them all pinged.
    core.rating_calls.clear();
    core.dtn_pings.clear();
    std::string many;
    for (int i = 0; i < 150; i++)
        many += compact4(("10.1." + std::to_string(i) + ".1").c_str(), 4556);
    values(key_of("dtn://x"), 1, many, reinterpret_cast<sockaddr *>(&a), sizeof a);
    EXPECT_EQ(core.rating_calls.size(), 150u);
    // The test leaves the exact cap open: any number from 32 to 149 passes, while all 150 values
    // must still be rated.
    EXPECT_LT(core.dtn_pings.size(), 150u);
    EXPECT_GE(core.dtn_pings.size(), 32u);
}

TEST_F(Layer, RatingThresholdIsUnsigned)
{
    ready(8);
    lookup("dtn://x");
    sockaddr_in from = sender4();
    // A rating of 0 or less never pings, even with a minimum of 0. In the row {1, -1}, a bare
    // unsigned comparison would turn -1 into 4294967295 and ping. In the row with 0xFFFFFFFF, a
    // signed one would read the minimum as -1 and let 5 through.
    struct Case {
        unsigned minimum;
        int rating;
        bool pinged;
    } cases[] = {{0, 0, false},           {0, 1, true},  {2, 1, false}, {2, 2, true},
                 {0xFFFFFFFFu, 5, false}, {1, -1, false}};
    int port = 1;
    for (const auto &c : cases) {
        core.rating_calls.clear();
        core.dtn_pings.clear();
        core.ratings = {c.rating};
        ctx.minimum_rating = c.minimum;
        lookup("dtn://x"); // copies the minimum rating
        // A node of its own per case: a node is pinged once per search.
        values(key_of("dtn://x"), 1, compact4("10.0.0.1", port++), reinterpret_cast<sockaddr *>(&from),
               sizeof from);
        EXPECT_EQ(core.dtn_pings.size(), c.pinged ? 1u : 0u) << c.minimum << " " << c.rating;
    }
}

TEST_F(Layer, ValuesForAKeyNobodyLooksUpAreDropped)
{
    ready(8);
    sockaddr_in from = sender4();
    values(key_of("dtn://other"), 1, compact4("10.0.0.1", 1), reinterpret_cast<sockaddr *>(&from),
           sizeof from);
    EXPECT_TRUE(core.rating_calls.empty());
    EXPECT_TRUE(core.dtn_pings.empty());
}

TEST_F(Layer, SearchEndForAnUnknownKeyOnlyTellsTheApplication)
{
    ready(8);
    lookup("dtn://x");
    search_ended(key_of("dtn://unknown"));
    EXPECT_EQ(core.operations_done, std::vector<std::string>{key_of("dtn://unknown")});
    EXPECT_EQ(lookup("dtn://x"), 1) << "the other lookup still runs";
    // The temporary string from key_of lives until the end of the full expression, so its data
    // stays valid throughout the callback.
    callback()(nullptr, 9, reinterpret_cast<const unsigned char *>(key_of("dtn://x").data()), nullptr, 0,
               nullptr, 0);
    EXPECT_EQ(core.operations_done.size(), 1u) << "other events are ignored";
}

TEST_F(Layer, ValuesForAProbeIdBlacklistTheSender)
{
    ready(8);
    EXPECT_EQ(plum_vex_blacklist(1), 0);
    // With one socket left there is one search, whose key is the probe id that the test needs.
    ctx.ipv6socket = -1;
    plum_vex_start_random_lookup(&ctx);
    ASSERT_EQ(core.searches.size(), 1u) << "only the family that has a socket";
    EXPECT_EQ(core.searches[0].af, AF_INET);
    EXPECT_EQ(core.searches[0].port, 0);
    std::string probe = core.searches[0].key;

    sockaddr_in liar = sender4();
    values(probe, 1, compact4("10.9.9.9", 1), reinterpret_cast<sockaddr *>(&liar), sizeof liar);
    EXPECT_EQ(plum_vex_blacklisted_nodes(), 1);
    EXPECT_NE(dht_blacklisted(reinterpret_cast<sockaddr *>(&liar), sizeof liar), 0);
    sockaddr_in honest = sender4();
    honest.sin_port = htons(4001);
    EXPECT_EQ(dht_blacklisted(reinterpret_cast<sockaddr *>(&honest), sizeof honest), 0);
    EXPECT_TRUE(core.rating_calls.empty());
    EXPECT_TRUE(core.dtn_pings.empty());
}

TEST_F(Layer, RandomLookupWithoutBlacklistingRegistersNoProbe)
{
    ready(8);
    plum_vex_start_random_lookup(&ctx);
    ASSERT_EQ(core.searches.size(), 2u);
    EXPECT_EQ(core.searches[0].key, core.searches[1].key);
    // Switching blacklisting on afterwards must not turn an id searched earlier into a probe. Such
    // an id is remembered just when the setting is on at the time of the lookup.
    plum_vex_blacklist(1);
    sockaddr_in from = sender4();
    values(core.searches[0].key, 1, compact4("10.9.9.9", 1), reinterpret_cast<sockaddr *>(&from),
           sizeof from);
    EXPECT_EQ(plum_vex_blacklisted_nodes(), 0);
}

TEST_F(Layer, UninitEmptiesEverythingAndReturnsTheCoresResult)
{
    ready(8);
    lookup("dtn://x");
    announce("dtn://a");
    plum_vex_blacklist(1);
    plum_vex_start_random_lookup(&ctx);
    core.uninit_result = 12;
    // Prepares the last check: a result of 5 means a fresh search, while a lookup entry that
    // survived would answer 1.
    core.search_result6 = 5;
    EXPECT_EQ(plum_vex_uninit(), 12);
    EXPECT_EQ(core.free_ratings_calls, 1);
    EXPECT_EQ(plum_vex_blacklisted_nodes(), 0);
    // Tables are empty: after a new start, the same lookup starts a search again.
    plum_vex_init(&ctx);
    core.searches.clear();
    EXPECT_GT(lookup("dtn://x"), 1);
}

TEST_F(Layer, NodesForwardsTheCoreCounts)
{
    core.good6 = 11;
    // The starting values differ from the expected 11 and 0, so the checks fail if the layer does
    // not write the counts back.
    int good = 0, dubious = -1;
    EXPECT_EQ(plum_vex_nodes(AF_INET6, &good, &dubious), 11);
    EXPECT_EQ(good, 11);
    EXPECT_EQ(dubious, 0);
}

} // namespace
