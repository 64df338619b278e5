// The DHT node: mainline KRPC (ping, find_node, get_peers, announce_peer with write tokens,
// compact node and peer info, BEP 32 "nodes6") plus the DTN ping, which a peer that does not
// know it refuses with "Method Unknown" and which we tolerate.
#include "dhtnode.hpp"

#include "sha1.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <sys/random.h>

namespace dhtcore
{
namespace
{

// Runs one DHT node: it answers KRPC queries from other nodes, keeps a routing table per address
// family, and drives iterative get_peers searches. Datagrams enter through handle, which passes
// them to the query, reply or error handler. Outgoing queries sit in pending_ under a numeric
// transaction ID until an answer from the same address, or a timeout in tick, takes them off.
// Replies feed the table and the candidate list of the search that asked, and step then picks the
// next nodes to query. tick must be called regularly, since timeouts, retries, expiry and secret
// rotation happen only there. No lock is taken here, so calls on one node must not overlap.
constexpr int64_t maintenance_interval_ms = 60 * 1000;
// Length limit of a search's candidate list, which is kept sorted closest first, so overflow drops
// the farthest entry.
constexpr size_t max_candidates = 32;
constexpr size_t max_peers_per_key = 256;
// Fifty IPv6 peers take 50 * 21 = 1050 bytes as bencoded strings ("18:" plus 18 bytes); fifty IPv4
// peers take 50 * 8 = 400.
constexpr size_t max_values_per_reply = 50;
// Applies to each family's store separately. With max_peers_per_key it bounds what announces can
// make the node hold: 4096 * 256 peers per family.
constexpr size_t max_keys = 4096;
constexpr size_t max_eids = 64;
constexpr size_t max_pending = 4096;
// Counted from the moment a search finishes, not from its start; running searches are not removed
// by age.
constexpr int64_t search_lifetime_ms = 30 * 60 * 1000;

// Counts the leading bits two IDs share, which is also the bucket index. If the first differing
// byte is number 2 and the XOR there is 0x10, three shifts bring the top bit up, giving 2 * 8 + 3
// = 19. Equal IDs give 160, which is no valid bucket.
int common_prefix(const Id &a, const Id &b)
{
    for (int i = 0; i < 20; i++) {
        unsigned x = a[size_t(i)] ^ b[size_t(i)];
        if (x) {
            int bits = 0;
            // Ends after at most seven shifts, because x is a non-zero byte value here.
            while (!(x & 0x80)) {
                x <<= 1;
                bits++;
            }
            return i * 8 + bits;
        }
    }
    return 160;
}

// True when a is closer to target than b.
bool closer(const Id &target, const Id &a, const Id &b)
{
    // XOR distance compared as a big-endian number: the first byte where the distances differ
    // decides. Equal distances return false, which std::sort needs from its comparator.
    for (size_t i = 0; i < 20; i++) {
        unsigned da = a[i] ^ target[i], db = b[i] ^ target[i];
        if (da != db) return da < db;
    }
    return false;
}

// Checks the length because the string comes straight from a datagram; out is left untouched on
// failure.
bool to_id(std::string_view s, Id &out)
{
    if (s.size() != 20) return false;
    memcpy(out.data(), s.data(), 20);
    return true;
}

// Borrows the ID's storage, so the view must not outlive the ID.
std::string_view view(const Id &id)
{
    return {reinterpret_cast<const char *>(id.data()), 20};
}

long default_send(void *, int fd, const void *buf, size_t len, const sockaddr *sa, socklen_t salen)
{
    return sendto(fd, buf, len, 0, sa, salen);
}

} // namespace

// Copies just the structure its family calls for, even if salen is larger. On failure the address
// is left empty with length 0, a state that routable rejects.
bool Addr::set(const sockaddr *sa, socklen_t salen)
{
    ss = {};
    len = 0;
    if (!sa) return false;
    if (sa->sa_family == AF_INET && salen >= socklen_t(sizeof(sockaddr_in))) {
        memcpy(&ss, sa, sizeof(sockaddr_in));
        len = sizeof(sockaddr_in);
        return true;
    }
    if (sa->sa_family == AF_INET6 && salen >= socklen_t(sizeof(sockaddr_in6))) {
        memcpy(&ss, sa, sizeof(sockaddr_in6));
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

int Addr::port() const
{
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(ss).sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(ss).sin6_port);
    return 0;
}

// Gives address then port, both still in network byte order: 6 bytes for IPv4, 18 for IPv6, and an
// empty string for an unset address. The result serves as wire format, as comparison key and as
// token input, so a change here affects all three.
std::string Addr::compact() const
{
    std::string out;
    if (ss.ss_family == AF_INET) {
        const auto &s4 = reinterpret_cast<const sockaddr_in &>(ss);
        out.append(reinterpret_cast<const char *>(&s4.sin_addr), 4);
        out.append(reinterpret_cast<const char *>(&s4.sin_port), 2);
    } else if (ss.ss_family == AF_INET6) {
        const auto &s6 = reinterpret_cast<const sockaddr_in6 &>(ss);
        out.append(reinterpret_cast<const char *>(&s6.sin6_addr), 16);
        out.append(reinterpret_cast<const char *>(&s6.sin6_port), 2);
    }
    return out;
}

// The length alone tells the family: 6 bytes is IPv4, 18 is IPv6. Any other length clears the
// address and returns false.
bool Addr::from_compact(std::string_view c)
{
    ss = {};
    if (c.size() == 6) {
        auto &s4 = reinterpret_cast<sockaddr_in &>(ss);
        s4.sin_family = AF_INET;
        memcpy(&s4.sin_addr, c.data(), 4);
        memcpy(&s4.sin_port, c.data() + 4, 2);
        len = sizeof(sockaddr_in);
        return true;
    }
    if (c.size() == 18) {
        auto &s6 = reinterpret_cast<sockaddr_in6 &>(ss);
        s6.sin6_family = AF_INET6;
        memcpy(&s6.sin6_addr, c.data(), 16);
        memcpy(&s6.sin6_port, c.data() + 16, 2);
        len = sizeof(sockaddr_in6);
        return true;
    }
    len = 0;
    return false;
}

bool Addr::same(const Addr &o) const
{
    if (ss.ss_family != o.ss.ss_family) return false;
    // Comparing the compact forms leaves out padding, flow label and scope ID, which may differ
    // between two records of the same endpoint.
    return compact() == o.compact();
}

// Tells whether an address is worth sending to or storing. Port 0, unspecified, broadcast and
// multicast addresses are refused; private and loopback addresses pass.
bool Addr::routable() const
{
    if (port() == 0) return false;
    if (ss.ss_family == AF_INET) {
        uint32_t a = ntohl(reinterpret_cast<const sockaddr_in &>(ss).sin_addr.s_addr);
        return a != 0 && a != 0xFFFFFFFFu && (a >> 28) != 0xE;
    }
    if (ss.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr;
        return !IN6_IS_ADDR_UNSPECIFIED(&a) && !IN6_IS_ADDR_MULTICAST(&a);
    }
    return false;
}

DhtNode::DhtNode(const unsigned char id[20])
{
    memcpy(id_.data(), id, 20);
    send_fn_ = default_send;
    if (getrandom(secret_.data(), secret_.size(), 0) != ssize_t(secret_.size())) secret_.fill(0x5a);
    // Both secrets start out equal, so checking a token against the old one works before the first
    // rotation.
    old_secret_ = secret_;
}

void DhtNode::set_socket(int af, int fd)
{
    if (af == AF_INET)
        fd4_ = fd;
    else if (af == AF_INET6)
        fd6_ = fd;
}

int64_t DhtNode::now() const
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Offset so that 0 never means "now" in the node's time stamps.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + 1;
}

// A node is good if it has replied within the window and has fewer than three unanswered queries
// since. Having sent us queries does not count.
bool DhtNode::good(const Node &n, int64_t t) const
{
    return n.replied != 0 && t - n.replied < good_window_ms && n.pinged < 3;
}

// Buckets are indexed by shared prefix length, so closer nodes have higher indexes. Our own ID and
// unknown families give null, which callers must check.
std::vector<DhtNode::Node> *DhtNode::bucket_for(int af, const Id &id)
{
    int b = common_prefix(id_, id);
    if (b >= 160) return nullptr;
    return af == AF_INET ? &table4_[size_t(b)] : af == AF_INET6 ? &table6_[size_t(b)] : nullptr;
}

bool DhtNode::is_blacklisted(const Addr &a) const
{
    // Without a blacklist callback no address is blacklisted.
    return blacklisted_ && blacklisted_(reinterpret_cast<const sockaddr *>(&a.ss), int(a.len)) != 0;
}

// The single way into the routing table. What the contact was decides how much it proves: a reply
// clears the miss count and may move the node to a new address, a query only updates heard, and a
// learned node gets no time stamp at all.
void DhtNode::note_contact(const Id &id, const Addr &a, Contact c)
{
    if (!a.routable() || is_blacklisted(a)) return;
    auto *b = bucket_for(a.family(), id);
    if (!b) return;
    int64_t t = now();
    for (auto &n : *b) {
        if (n.id != id) continue;
        if (c == Contact::Reply) {
            n.replied = t;
            n.pinged = 0;
            // Only a reply to our own query changes a known node's address. A query merely
            // claiming the ID must not redirect it.
            n.addr = a;
        } else if (c == Contact::Query) {
            n.heard = t;
        }
        return;
    }
    Node fresh;
    fresh.id = id;
    fresh.addr = a;
    if (c == Contact::Reply)
        fresh.replied = t;
    else if (c == Contact::Query)
        fresh.heard = t;
    if (b->size() < size_t(bucket_size)) {
        b->push_back(fresh);
        return;
    }
    // Hearsay about a node never displaces an entry of a full bucket.
    if (c == Contact::Learned) return;
    // A full bucket keeps its live nodes; only a failing or never-answering one gives way, and
    // only to a node that has just answered.
    for (auto &n : *b) {
        // Three misses open the slot to a newcomer that replied or queried. One miss is enough if
        // the entry has never replied and the newcomer just has.
        if (n.pinged >= 3 || (c == Contact::Reply && n.replied == 0 && n.pinged >= 1)) {
            n = fresh;
            return;
        }
    }
}

// Collects the nodes of one family from all buckets, sorts them by distance to the target and cuts
// the list to max. The pointers lead into the table, so they must be used before any call that may
// change a bucket.
std::vector<const DhtNode::Node *> DhtNode::closest(int af, const Id &target, size_t max,
                                                    bool only_good) const
{
    const auto &table = af == AF_INET ? table4_ : table6_;
    int64_t t = now();
    std::vector<const Node *> all;
    for (const auto &b : table)
        for (const auto &n : b)
            if (!only_good || good(n, t)) all.push_back(&n);
    std::sort(all.begin(), all.end(),
              [&](const Node *x, const Node *y) { return closer(target, x->id, y->id); });
    if (all.size() > max) all.resize(max);
    return all;
}

std::string DhtNode::compact_nodes(int af, const Id &target) const
{
    std::string out;
    // Only good nodes are passed on to others, so merely learned or silent ones do not spread.
    for (const Node *n : closest(af, target, size_t(bucket_size), true)) {
        out.append(view(n->id));
        out += n->addr.compact();
    }
    return out;
}

long DhtNode::send(const Addr &to, const std::string &msg)
{
    int fd = socket_of(to.family());
    // A missing socket matters only to the default sender; a replacement send function is still
    // called, with a negative descriptor.
    if (fd < 0 && send_fn_ == default_send) return -1;
    long r =
        send_fn_(send_arg_, fd, msg.data(), msg.size(), reinterpret_cast<const sockaddr *>(&to.ss), to.len);
    if (r >= 0) stats.sent++;
    return r;
}

// Registers a query as pending and returns its ID as four big-endian bytes: 258 becomes 00 00 01
// 02. take_pending reads them back in the same order. The search number ties a reply to its search
// and is 0 for pings.
std::string DhtNode::new_tid(Kind k, const Addr &to, uint32_t search)
{
    // Makes room by giving up one pending query; a later answer to it is then ignored.
    if (pending_.size() >= max_pending) pending_.erase(pending_.begin());
    uint32_t tid = next_tid_++;
    pending_[tid] = Pending{k, to, now(), search};
    std::string t(4, '\0');
    for (int i = 0; i < 4; i++)
        t[size_t(i)] = char(tid >> (24 - 8 * i));
    return t;
}

// Derives a write token from a secret and the asker's address and port, so no issued token has to
// be stored. which selects the current secret (0) or the previous one. The first 8 bytes of the
// hash are used.
std::string DhtNode::token_for(const Addr &a, int which) const
{
    Sha1 s;
    sha1_init(s);
    const auto &secret = which == 0 ? secret_ : old_secret_;
    sha1_update(s, secret.data(), secret.size());
    std::string c = a.compact();
    sha1_update(s, c.data(), c.size());
    unsigned char d[20];
    sha1_final(s, d);
    return std::string(reinterpret_cast<char *>(d), 8);
}

void DhtNode::send_error(const Addr &to, std::string_view tid, int code, std::string_view text)
{
    // Builds the error list by hand: code 203 with "Protocol Error" gives li203e14:Protocol
    // Errore.
    std::string e = "li";
    e += std::to_string(code);
    e += 'e';
    e += bstr(text);
    e += 'e';
    send(to, BDict().str("t", tid).str("y", "e").raw("e", e).encode());
}

void DhtNode::handle(const void *buf, size_t len, const sockaddr *from, socklen_t fromlen, dht_callback *cb,
                     void *closure)
{
    Addr a;
    // Nothing can be answered without a usable sender address, so such input is dropped before it
    // is counted.
    if (!buf || len == 0 || !a.set(from, fromlen)) return;
    stats.received++;
    if (is_blacklisted(a)) {
        stats.dropped_blacklisted++;
        return;
    }
    BValue m;
    if (!bdecode(std::string_view(static_cast<const char *>(buf), len), m) || m.kind != BValue::Dict) return;
    std::string_view y, tid;
    // The transaction ID is echoed back in answers, hence the limit on its length. Messages
    // without one are dropped silently.
    if (!m.str("y", y) || !m.str("t", tid) || tid.size() > 32) return;
    if (y == "q")
        handle_query(m, tid, a);
    else if (y == "r")
        handle_reply(m, tid, a, cb, closure);
    else if (y == "e")
        handle_error(tid, a);
}

void DhtNode::handle_query(const BValue &m, std::string_view tid, const Addr &from)
{
    std::string_view q, idv;
    const BValue *args = m.get("a");
    Id sender;
    if (!m.str("q", q) || !args || !args->str("id", idv) || !to_id(idv, sender)) {
        send_error(from, tid, 203, "Protocol Error");
        return;
    }
    // Runs before the method is looked at, so a sender with a valid ID is noted even if its method
    // is unknown or its other arguments are bad.
    note_contact(sender, from, Contact::Query);
    BDict r;
    r.str("id", view(id_));

    // BEP 32: a "want" list picks the families of the nodes returned; by default the asker's.
    bool want4 = from.family() == AF_INET, want6 = from.family() == AF_INET6;
    if (const BValue *want = args->get("want"); want && want->kind == BValue::List) {
        // A want list replaces the default entirely: with neither n4 nor n6 in it, no nodes are
        // returned.
        want4 = want6 = false;
        for (const auto &w : want->items) {
            if (w.kind == BValue::Str && w.sval == "n4") want4 = true;
            if (w.kind == BValue::Str && w.sval == "n6") want6 = true;
        }
    }
    auto add_nodes = [&](const Id &target) {
        if (want4) r.str("nodes", compact_nodes(AF_INET, target));
        if (want6) r.str("nodes6", compact_nodes(AF_INET6, target));
    };

    // A ping needs nothing beyond our ID, which is already in the reply.
    if (q == "ping") {
    } else if (q == "find_node") {
        std::string_view tv;
        Id target;
        if (!args->str("target", tv) || !to_id(tv, target)) {
            send_error(from, tid, 203, "Protocol Error");
            return;
        }
        add_nodes(target);
    } else if (q == "get_peers") {
        std::string_view hv;
        Id hash;
        if (!args->str("info_hash", hv) || !to_id(hv, hash)) {
            send_error(from, tid, 203, "Protocol Error");
            return;
        }
        // The token is always made with the current secret; announce_peer later also accepts the
        // previous one.
        r.str("token", token_for(from, 0));
        auto &store = from.family() == AF_INET ? store4_ : store6_;
        std::vector<std::string> values;
        // A reply carries a bounded share of the stored peers, so that it stays one datagram.
        if (auto it = store.find(hash); it != store.end())
            for (const auto &p : it->second)
                if (values.size() < max_values_per_reply) values.push_back(bstr(p.compact));
        // With nothing stored, this mode names our own socket's bound address as the peer.
        if (values.empty() && answer_all_values_) {
            Addr self;
            sockaddr_storage ss{};
            socklen_t sl = sizeof ss;
            int fd = socket_of(from.family());
            if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &sl) == 0 &&
                self.set(reinterpret_cast<sockaddr *>(&ss), sl))
                values.push_back(bstr(self.compact()));
        }
        if (!values.empty()) r.raw("values", blist(values));
        // Nodes are added even when values were found, so the asker can carry on towards the
        // target.
        add_nodes(hash);
    } else if (q == "announce_peer") {
        std::string_view hv, token;
        Id hash;
        int64_t port = 0, implied = 0;
        if (!args->str("info_hash", hv) || !to_id(hv, hash) || !args->str("token", token)) {
            send_error(from, tid, 203, "Protocol Error");
            return;
        }
        args->integer("implied_port", implied);
        // A non-zero implied_port takes the port the datagram came from and ignores the port
        // argument, which helps a peer behind address translation.
        if (implied)
            port = from.port();
        else if (!args->integer("port", port) || port <= 0 || port > 65535) {
            send_error(from, tid, 203, "Protocol Error");
            return;
        }
        // Accepting the previous secret keeps a token valid across one rotation. The token also
        // covers the port, so the announce must come from the same address and port as the
        // get_peers.
        if (token != token_for(from, 0) && token != token_for(from, 1)) {
            send_error(from, tid, 203, "Bad token");
            return;
        }
        Addr peer = from;
        if (peer.family() == AF_INET)
            reinterpret_cast<sockaddr_in &>(peer.ss).sin_port = htons(uint16_t(port));
        else
            reinterpret_cast<sockaddr_in6 &>(peer.ss).sin6_port = htons(uint16_t(port));
        auto &store = from.family() == AF_INET ? store4_ : store6_;
        // A full store takes no new hashes but still updates those it has. count is asked first
        // because store[hash] would create the entry.
        if (store.size() < max_keys || store.count(hash)) {
            auto &peers = store[hash];
            std::string c = peer.compact();
            auto it =
                std::find_if(peers.begin(), peers.end(), [&](const Stored &s) { return s.compact == c; });
            // A repeated announce renews the time stamp instead of adding a duplicate. When the
            // list is full a new peer is not stored, yet the reply is still positive.
            if (it != peers.end())
                it->time = now();
            else if (peers.size() < max_peers_per_key)
                peers.push_back(Stored{c, now()});
        }
    } else if (q == "dtn_ping") {
        stats.dtn_pings_received++;
        std::vector<std::string> eids;
        for (const auto &e : eids_)
            eids.push_back(bstr(e.first));
        r.raw("eids", blist(eids));
    } else {
        send_error(from, tid, 204, "Method Unknown");
        return;
    }
    send(from, BDict().str("t", tid).str("y", "r").raw("r", r.encode()).encode());
}

// Takes the query an answer's transaction ID names off the pending list. Only the node that
// was asked may answer: an answer from elsewhere is dropped and leaves the query pending.
bool DhtNode::take_pending(std::string_view tid, const Addr &from, Pending &out)
{
    // Our own IDs are exactly four bytes long, so any other length cannot belong to a pending
    // query.
    if (tid.size() != 4) return false;
    uint32_t t = 0;
    for (char c : tid)
        t = t << 8 | uint8_t(c);
    auto it = pending_.find(t);
    if (it == pending_.end() || !it->second.addr.same(from)) return false;
    out = it->second;
    pending_.erase(it);
    return true;
}

void DhtNode::handle_reply(const BValue &m, std::string_view tid, const Addr &from, dht_callback *cb,
                           void *closure)
{
    Pending p{};
    // Must come first: an unsolicited reply may neither enter the routing table nor touch a
    // search.
    if (!take_pending(tid, from, p)) return;

    const BValue *r = m.get("r");
    std::string_view idv;
    Id sender;
    if (!r || !r->str("id", idv) || !to_id(idv, sender)) return;
    note_contact(sender, from, Contact::Reply);

    if (p.kind == Kind::DtnPing) {
        stats.dtn_pongs_received++;
        return;
    }
    if (p.kind != Kind::GetPeers) return;
    // The search may have been restarted under a new number or removed since the query went out;
    // its late replies then end here.
    Search *s = find_search(p.search);
    if (!s || s->done) return;
    for (auto &c : s->nodes) {
        if (c.addr.same(from)) {
            c.state = Candidate::Replied;
            // The replier's own ID replaces the one we were told by a third node.
            c.id = sender;
            std::string_view token;
            if (r->str("token", token) && token.size() <= 64) c.token = std::string(token);
        }
    }
    std::string_view nodes;
    // A record is a 20-byte ID plus the compact address: 20 + 6 = 26 or 20 + 18 = 38. Of 60 bytes
    // in an IPv4 reply two records are read and the last 8 bytes are ignored.
    size_t rec = s->af == AF_INET ? 26 : 38;
    if (r->str(s->af == AF_INET ? "nodes" : "nodes6", nodes)) {
        for (size_t off = 0; off + rec <= nodes.size(); off += rec) {
            Id nid;
            Addr na;
            to_id(nodes.substr(off, 20), nid);
            if (na.from_compact(nodes.substr(off + 20, rec - 20))) add_candidate(*s, nid, na);
        }
    }
    if (const BValue *values = r->get("values"); values && values->kind == BValue::List) {
        size_t vlen = s->af == AF_INET ? 6 : 18;
        std::string data;
        // Values of the wrong length are skipped, so the callback gets whole records of one
        // family, joined without separators.
        for (const auto &v : values->items)
            if (v.kind == BValue::Str && v.sval.size() == vlen) data.append(v.sval);
        dht_callback *use = s->cb ? s->cb : cb;
        void *use_closure = s->cb ? s->closure : closure;
        // Copied before the callback runs, because the callback may restart or remove the search
        // that s points to.
        uint32_t sid = s->sid;
        Id target = s->target;
        if (!data.empty() && use)
            use(use_closure, s->af == AF_INET ? DHT_EVENT_VALUES : DHT_EVENT_VALUES6, target.data(),
                data.data(), data.size(), reinterpret_cast<const sockaddr *>(&from.ss), int(from.len));
        // The callback may have started searches; look the search up again.
        s = find_search(sid);
        if (!s) return;
    }
    step(*s, cb, closure);
}

void DhtNode::handle_error(std::string_view tid, const Addr &from)
{
    // Taking the query off the pending list also means it cannot time out later, so the node gets
    // no miss for it. The candidate fails at once, without the retry a timeout allows.
    Pending p{};
    if (!take_pending(tid, from, p)) return;
    // An error still shows the node alive: a peer without the DTN ping answers "Method Unknown".
    if (p.kind == Kind::GetPeers)
        if (Search *s = find_search(p.search))
            for (auto &c : s->nodes)
                if (c.addr.same(from) && c.state == Candidate::InFlight) c.state = Candidate::Failed;
}

DhtNode::Search *DhtNode::find_search(uint32_t sid)
{
    for (auto &s : searches_)
        if (s->sid == sid) return s.get();
    return nullptr;
}

// Inserts a node in distance order, unless it is ourselves, of the wrong family, unusable or
// already present by ID or by address. Insertion may move the list's elements, so references to
// candidates do not survive this call.
void DhtNode::add_candidate(Search &s, const Id &id, const Addr &a)
{
    if (id == id_ || a.family() != s.af || !a.routable() || is_blacklisted(a)) return;
    for (const auto &c : s.nodes)
        if (c.id == id || c.addr.same(a)) return;
    auto pos = std::find_if(s.nodes.begin(), s.nodes.end(),
                            [&](const Candidate &c) { return closer(s.target, id, c.id); });
    // Farther than every entry of a full list, so it would be cut off again straight away.
    if (size_t(pos - s.nodes.begin()) >= max_candidates) return;
    Candidate c;
    c.id = id;
    c.addr = a;
    s.nodes.insert(pos, c);
    if (s.nodes.size() > max_candidates) s.nodes.pop_back();
}

void DhtNode::send_get_peers(Search &s, Candidate &c)
{
    BDict a;
    a.str("id", view(id_)).str("info_hash", view(s.target));
    std::string tid = new_tid(Kind::GetPeers, c.addr, s.sid);
    c.state = Candidate::InFlight;
    c.tries++;
    send(c.addr, BDict().str("t", tid).str("y", "q").str("q", "get_peers").raw("a", a.encode()).encode());
}

// Advances a search. It looks at the bucket_size closest candidates that have not failed: if all
// of them replied, the search finishes; otherwise fresh ones are queried until alpha queries are
// in flight. Since failed entries do not count, each failure lets a farther candidate move up.
void DhtNode::step(Search &s, dht_callback *cb, void *closure)
{
    if (s.done) return;
    int inflight = 0, considered = 0;
    // Stays true for an empty list or one with only failed candidates, so such a search finishes
    // instead of hanging.
    bool settled = true;
    for (const auto &c : s.nodes) {
        if (c.state == Candidate::Failed) continue;
        if (considered++ == bucket_size) break;
        if (c.state == Candidate::InFlight) inflight++;
        if (c.state != Candidate::Replied) settled = false;
    }
    if (settled) {
        // The callback inside finish may drop the search, so s must not be used after this.
        finish(s, cb, closure);
        return;
    }
    considered = 0;
    for (auto &c : s.nodes) {
        if (inflight >= alpha) break;
        if (c.state == Candidate::Failed) continue;
        if (considered++ == bucket_size) break;
        if (c.state == Candidate::Fresh) {
            send_get_peers(s, c);
            inflight++;
        }
    }
}

// Ends a search: it announces our port to the closest nodes that replied with a token, if a port
// was given, and then reports completion. done is set first, so a reply arriving later no longer
// touches the search.
void DhtNode::finish(Search &s, dht_callback *cb, void *closure)
{
    s.done = true;
    s.finished = now();
    if (s.port > 0) {
        int sent = 0;
        for (auto &c : s.nodes) {
            if (sent == bucket_size) break;
            // Without its token a node would refuse the announce, so it is passed over and does
            // not use up one of the bucket_size places.
            if (c.state != Candidate::Replied || c.token.empty()) continue;
            BDict a;
            a.str("id", view(id_))
                .str("info_hash", view(s.target))
                .integer("port", s.port)
                .str("token", c.token);
            std::string tid = new_tid(Kind::Announce, c.addr, s.sid);
            send(c.addr,
                 BDict().str("t", tid).str("y", "q").str("q", "announce_peer").raw("a", a.encode()).encode());
            sent++;
        }
    }
    // Copies: the callback may restart or drop this search.
    dht_callback *use = s.cb ? s.cb : cb;
    void *use_closure = s.cb ? s.closure : closure;
    Id target = s.target;
    int event = s.af == AF_INET ? DHT_EVENT_SEARCH_DONE : DHT_EVENT_SEARCH_DONE6;
    if (use) use(use_closure, event, target.data(), nullptr, 0, nullptr, 0);
}

// Starts a search, or restarts the one already held for this target and family. Returns 1 on
// success and -1 for a bad argument, a missing socket or a full list of running searches.
int DhtNode::search(const unsigned char *target, int port, int af, dht_callback *cb, void *closure)
{
    if ((af != AF_INET && af != AF_INET6) || socket_of(af) < 0 || !target) return -1;
    Id t;
    memcpy(t.data(), target, 20);
    Search *s = nullptr;
    for (auto &x : searches_)
        if (x->af == af && x->target == t) s = x.get();
    if (!s) {
        if (searches_.size() >= max_searches) {
            // Reuse the oldest finished search; with none finished there is no room.
            auto old = searches_.end();
            for (auto it = searches_.begin(); it != searches_.end(); ++it)
                if ((*it)->done && (old == searches_.end() || (*it)->finished < (*old)->finished)) old = it;
            if (old == searches_.end()) return -1;
            searches_.erase(old);
        }
        searches_.push_back(std::make_unique<Search>());
        s = searches_.back().get();
    }
    // A new number on each start cuts off replies to queries of the earlier run.
    s->sid = next_sid_++;
    s->target = t;
    s->af = af;
    s->port = port;
    s->cb = cb;
    s->closure = closure;
    s->nodes.clear();
    s->done = false;
    // Seeds with nodes that are not known good as well, leaving out only those with three misses;
    // otherwise a freshly filled table would offer nobody to ask.
    for (const Node *n : closest(af, t, max_candidates, false))
        if (n->pinged < 3) add_candidate(*s, n->id, n->addr);
    // With nobody to ask, the search ends at the next tick, not inside this call.
    if (!s->nodes.empty()) step(*s, cb, closure);
    return 1;
}

int DhtNode::ping(const sockaddr *sa, socklen_t salen)
{
    Addr a;
    if (!a.set(sa, salen) || !a.routable() || socket_of(a.family()) < 0 || is_blacklisted(a)) return -1;
    BDict args;
    args.str("id", view(id_));
    std::string tid = new_tid(Kind::Ping, a, 0);
    if (send(a, BDict().str("t", tid).str("y", "q").str("q", "ping").raw("a", args.encode()).encode()) < 0)
        return -1;
    return 0;
}

int DhtNode::ping_dtn(const sockaddr *sa)
{
    if (!sa) return -1;
    Addr a;
    // The length comes from the address's own family, never from the caller.
    socklen_t len = sa->sa_family == AF_INET    ? sizeof(sockaddr_in)
                    : sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                : 0;
    if (!len || !a.set(sa, len) || !a.routable() || socket_of(a.family()) < 0 || is_blacklisted(a)) return -1;
    BDict args;
    args.str("id", view(id_));
    std::string tid = new_tid(Kind::DtnPing, a, 0);
    if (send(a, BDict().str("t", tid).str("y", "q").str("q", "dtn_ping").raw("a", args.encode()).encode()) <
        0)
        return -1;
    stats.dtn_pings_sent++;
    return 0;
}

int DhtNode::insert(const unsigned char *id, const sockaddr *sa, socklen_t salen)
{
    Addr a;
    if (!id || !a.set(sa, salen)) return -1;
    Id nid;
    memcpy(nid.data(), id, 20);
    // Returns 1 even if the table declines the node, for example when its bucket is full or the
    // address is blacklisted.
    note_contact(nid, a, Contact::Learned);
    return 1;
}

// Each node counts as either good or dubious; incoming is counted independently and overlaps both.
// Null outputs are skipped, and an unknown family yields zeros.
void DhtNode::counts(int af, int *good_out, int *dubious_out, int *incoming_out) const
{
    const auto &table = af == AF_INET ? table4_ : table6_;
    int64_t t = now();
    int g = 0, d = 0, in = 0;
    if (af == AF_INET || af == AF_INET6)
        for (const auto &b : table)
            for (const auto &n : b) {
                if (good(n, t))
                    g++;
                else
                    d++;
                if (n.heard && t - n.heard < good_window_ms) in++;
            }
    if (good_out) *good_out = g;
    if (dubious_out) *dubious_out = d;
    if (incoming_out) *incoming_out = in;
}

std::vector<Addr> DhtNode::good_nodes(int af, size_t max) const
{
    std::vector<Addr> out;
    const auto &table = af == AF_INET ? table4_ : table6_;
    int64_t t = now();
    // Follows bucket order, not distance to any target, and stops collecting at max.
    for (const auto &b : table)
        for (const auto &n : b)
            if (good(n, t) && out.size() < max) out.push_back(n.addr);
    return out;
}

// Returns 1 for a new EID, 0 if it was known and only its kind changed, and -1 if the list is full
// or the EID exceeds 255 bytes.
int DhtNode::add_eid(std::string_view eid, int kind)
{
    for (auto &e : eids_)
        if (e.first == eid) {
            e.second = kind;
            return 0;
        }
    if (eids_.size() >= max_eids || eid.size() > 255) return -1;
    eids_.emplace_back(std::string(eid), kind);
    return 1;
}

int DhtNode::remove_eid(std::string_view eid)
{
    auto it = std::find_if(eids_.begin(), eids_.end(), [&](const auto &e) { return e.first == eid; });
    if (it == eids_.end()) return 0;
    eids_.erase(it);
    return 1;
}

// Drops announced peers past their lifetime, hashes left without peers and long-finished searches,
// then rotates the token secret when due.
void DhtNode::expire(int64_t t)
{
    for (auto *store : {&store4_, &store6_})
        for (auto it = store->begin(); it != store->end();) {
            auto &peers = it->second;
            peers.erase(std::remove_if(peers.begin(), peers.end(),
                                       [&](const Stored &s) { return t - s.time > value_lifetime_ms; }),
                        peers.end());
            it = peers.empty() ? store->erase(it) : std::next(it);
        }
    searches_.erase(
        std::remove_if(searches_.begin(), searches_.end(),
                       [&](const auto &s) { return s->done && t - s->finished > search_lifetime_ms; }),
        searches_.end());
    if (t - secret_time_ > token_rotation_ms) {
        // The current secret must be saved before it is overwritten. A token thus stays acceptable
        // for at least one rotation period and until the second rotation after its issue.
        old_secret_ = secret_;
        if (getrandom(secret_.data(), secret_.size(), 0) != ssize_t(secret_.size())) secret_[0] ^= 0xFF;
        secret_time_ = t;
    }
}

time_t DhtNode::tick(dht_callback *cb, void *closure)
{
    int64_t t = now();
    // Zero means not started yet; now never returns 0, so the first tick starts the rotation clock
    // instead of rotating.
    if (secret_time_ == 0) secret_time_ = t;
    expire(t);

    // Unanswered queries: the node is marked, a search query is tried once more, then given up.
    std::vector<std::pair<uint32_t, Pending>> late;
    // Collected into a copy first, because erasing entries while walking pending_ would invalidate
    // the loop.
    for (const auto &[tid, p] : pending_)
        if (t - p.sent >= query_timeout_ms) late.emplace_back(tid, p);
    for (const auto &[tid, p] : late) {
        pending_.erase(tid);
        // Matched by address, since a pending query does not record the node's ID. The third miss
        // makes a node replaceable and ends its upkeep pings.
        for (auto *table : {&table4_, &table6_})
            for (auto &b : *table)
                for (auto &n : b)
                    if (n.addr.same(p.addr)) n.pinged++;
        if (p.kind == Kind::GetPeers)
            if (Search *s = find_search(p.search))
                for (auto &c : s->nodes)
                    if (c.addr.same(p.addr) && c.state == Candidate::InFlight)
                        c.state = c.tries < 2 ? Candidate::Fresh : Candidate::Failed;
    }

    // Searches may start others from their callbacks, so walk them by id.
    std::vector<uint32_t> running;
    for (const auto &s : searches_)
        if (!s->done) running.push_back(s->sid);
    for (uint32_t sid : running)
        if (Search *s = find_search(sid)) step(*s, cb, closure);

    // Upkeep: a node that has not answered lately is asked again, a few per tick.
    int budget = 4;
    for (auto *table : {&table4_, &table6_})
        for (auto &b : *table)
            for (auto &n : b) {
                // Skips nodes that are good, have three misses or were pinged within the last
                // minute. The limit of four spreads the upkeep of a large table over many ticks.
                if (budget == 0 || good(n, t) || n.pinged >= 3 || t - n.ping_sent < maintenance_interval_ms)
                    continue;
                n.ping_sent = t;
                budget--;
                ping(reinterpret_cast<const sockaddr *>(&n.addr.ss), n.addr.len);
            }

    bool busy = !pending_.empty();
    for (const auto &s : searches_)
        busy = busy || !s->done;
    // The suggested wait in seconds: short while queries or searches are open, so that timeouts
    // are noticed promptly, longer when idle.
    return busy ? 1 : 5;
}

} // namespace dhtcore
