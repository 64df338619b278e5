// The layer's list, blacklist and rating units on their own: table passes by age and state,
// compact values to socket addresses, probe ids and caught nodes, corroboration counts.
#include "blacklist.h"
#include "list.h"
#include "plumvex.h"
#include "rating.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Checks the list, blacklist and rating units through their C functions, without a network. The
// list passes call plum_vex_search, defined here to log key and port in this vector, so a test can
// see which entries were searched and in what order. The units under test and this log keep state
// between tests, so each test that uses such state clears it first.
std::vector<std::pair<std::string, int>> searched;

} // namespace

// The list unit calls back into the layer; here the calls are recorded.
extern "C" __attribute__((visibility("default"))) int plum_vex_search(struct plum_vex_context *,
                                                                      const unsigned char *key, int port)
{
    searched.emplace_back(std::string(reinterpret_cast<const char *>(key), 20), port);
    return 1;
}

namespace
{

std::string key(char c)
{
    return std::string(20, c);
}
// Points into the string it is given. A temporary such as key('a') lives until the end of the full
// expression, so the pointer is good for that one call only.
const unsigned char *k(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

sockaddr_in addr4(const char *ip, int port)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &s.sin_addr);
    s.sin_port = htons(uint16_t(port));
    return s;
}

TEST(List, AddsAtTheEndAndPassesByAgeAndState)
{
    searched.clear();
    // An empty table is a null head; addToList writes the first entry into it.
    list_entry *table = nullptr;
    time_t now = time(nullptr);
    list_entry *a = addToList(&table, k(key('a')));
    list_entry *b = addToList(&table, k(key('b')));
    list_entry *c = addToList(&table, k(key('c')));
    ASSERT_EQ(table, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(a->active, 0);
    EXPECT_EQ(a->status, 0);
    EXPECT_GE(a->updatetime, now);
    EXPECT_EQ(getFromList(k(key('b')), &table), b);
    EXPECT_EQ(getFromList(k(key('z')), &table), nullptr);

    plum_vex_context ctx{};
    ctx.port = 4556;
    a->active = 1;
    a->updatetime = 0; // never sent
    b->active = 1;     // sent just now
    c->status = 3;     // asked for again while its search ran
    // Only a qualifies: it is active and its age is the whole time since the epoch, far above 600.
    // b is active but about 0 seconds old, and c is not active.
    reannounceList(&ctx, &table, 600);
    // Goes by status alone, so c is searched although inactive. Port 0 marks a lookup, against the
    // 4556 of the announcement.
    relookupList(&ctx, &table);
    ASSERT_EQ(searched.size(), 2u);
    EXPECT_EQ(searched[0], std::make_pair(key('a'), 4556));
    EXPECT_EQ(searched[1], std::make_pair(key('c'), 0));
    EXPECT_EQ(c->status, 0);

    // Old entries go by age alone, active or not; a young one stays.
    deactivateFromList(k(key('b')), &table);
    EXPECT_EQ(b->active, 0);
    // With a limit of 1800, the ages 4000 drop a and c while 1000 keeps b. a is still active and b
    // is not, so the flag neither saves nor condemns an entry. a and c are freed by the pass and
    // must not be read after it.
    a->updatetime = c->updatetime = now - 4000;
    b->updatetime = now - 1000;
    cleanUpList(&table, 1800);
    ASSERT_EQ(table, b);
    EXPECT_EQ(b->next, nullptr);
    // A negative age drops every entry, however young.
    cleanUpList(&table, -1);
    EXPECT_EQ(table, nullptr);
}

TEST(List, CompactValuesBecomeSocketAddresses)
{
    sockaddr_storage rec;
    // Filled with nonzero bytes first, so that the zero found in the last byte must come from the
    // call.
    memset(&rec, 0xEE, sizeof rec);
    // The last two bytes are the port in network order: 0x11CC is 4556.
    const unsigned char v4[6] = {10, 1, 2, 3, 0x11, 0xCC};
    cpyvaluetosocketstorage(&rec, v4, AF_INET);
    const auto &s4 = reinterpret_cast<const sockaddr_in &>(rec);
    EXPECT_EQ(s4.sin_family, AF_INET);
    EXPECT_EQ(ntohl(s4.sin_addr.s_addr), 0x0A010203u);
    EXPECT_EQ(ntohs(s4.sin_port), 0x11CC);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&rec)[sizeof rec - 1], 0)
        << "the rest of the record is zeroed";

    // The remaining bytes start as zero, so 0xfd at the front and 7 at index 15 read as fd00::7.
    // The port follows at 16 and 17.
    unsigned char v6[18] = {0xfd};
    v6[15] = 7;
    v6[16] = 0x12;
    v6[17] = 0x34;
    cpyvaluetosocketstorage(&rec, v6, AF_INET6);
    const auto &s6 = reinterpret_cast<const sockaddr_in6 &>(rec);
    char text[64];
    inet_ntop(AF_INET6, &s6.sin6_addr, text, sizeof text);
    EXPECT_EQ(std::string(text), "fd00::7");
    EXPECT_EQ(ntohs(s6.sin6_port), 0x1234);
}

TEST(Blacklist, ProbeIdsAndCaughtNodes)
{
    blacklist_free();
    EXPECT_EQ(blacklist_is_enabled(), 0);
    blacklist_enable(1);
    EXPECT_EQ(blacklist_is_enabled(), 1);
    blacklist_blacklist_id(k(key('p')));
    EXPECT_NE(blacklist_id_blacklisted(k(key('p'))), 0);
    EXPECT_EQ(blacklist_id_blacklisted(k(key('q'))), 0);

    sockaddr_in liar = addr4("127.0.0.5", 7000);
    blacklist_blacklist_node(reinterpret_cast<sockaddr *>(&liar), k(key('p')));
    blacklist_blacklist_node(reinterpret_cast<sockaddr *>(&liar), k(key('p')));
    blacklist_blacklist_node(nullptr, k(key('p')));
    EXPECT_EQ(blacklist_size(), 1) << "once per node; no sender, nothing to mark";
    EXPECT_NE(blacklist_blacklisted(reinterpret_cast<sockaddr *>(&liar), sizeof liar), 0);
    sockaddr_in other_port = addr4("127.0.0.5", 7001);
    EXPECT_EQ(blacklist_blacklisted(reinterpret_cast<sockaddr *>(&other_port), sizeof other_port), 0);
    // 8 bytes are fewer than a sockaddr_in, so even the marked node does not match.
    EXPECT_EQ(blacklist_blacklisted(reinterpret_cast<sockaddr *>(&liar), 8), 0)
        << "a short length is no address";

    // Only the newest 64 probe ids are kept.
    for (int i = 0; i < 64; i++)
        blacklist_blacklist_id(k(std::string(19, 'x') + char(i)));
    EXPECT_EQ(blacklist_id_blacklisted(k(key('p'))), 0);
    blacklist_free();
    EXPECT_EQ(blacklist_size(), 0);
    blacklist_enable(0);
}

TEST(Rating, CountsDistinctReportersPerKeyAndValue)
{
    free_ratings();
    sockaddr_storage value{};
    reinterpret_cast<sockaddr_in &>(value) = addr4("10.0.0.1", 4556);
    sockaddr_storage other{};
    reinterpret_cast<sockaddr_in &>(other) = addr4("10.0.0.2", 4556);
    // Same address, different ports: the port is part of a reporter's identity, so these count as
    // two.
    sockaddr_in r1 = addr4("127.0.0.1", 7001), r2 = addr4("127.0.0.1", 7002);
    auto rate = [&](char key_char, sockaddr_storage &v, sockaddr_in *from) {
        return get_rating(k(key(key_char)), &v, reinterpret_cast<sockaddr *>(from),
                          from ? int(sizeof *from) : 0);
    };
    EXPECT_EQ(rate('a', value, &r1), 1);
    EXPECT_EQ(rate('a', value, &r1), 1) << "the same reporter again";
    EXPECT_EQ(rate('a', value, &r2), 2);
    EXPECT_EQ(rate('a', other, &r1), 1) << "another value";
    EXPECT_EQ(rate('b', value, &r1), 1) << "another key";
    // A null sender becomes an empty reporter string, which joins r1 and r2 as the third.
    EXPECT_EQ(rate('a', value, nullptr), 3) << "an unknown reporter counts once";
    free_ratings();
    // r2 was counted before, so a result of 1 shows that the old reporters are gone.
    EXPECT_EQ(rate('a', value, &r2), 1);
    free_ratings();
}

} // namespace
