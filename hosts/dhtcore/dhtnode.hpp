// One DHT node of the core: routing table by XOR distance, KRPC queries and replies, iterative
// searches, stored announcements and the DTN ping. Per-instance state, so one process can run
// many nodes (a loopback swarm); dht.cpp puts the process's own node behind the C functions.
#pragma once
#include "bencode.hpp"
#include "dht.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dhtcore
{

using Id = std::array<unsigned char, 20>;

struct Addr {
    sockaddr_storage ss{};
    socklen_t len = 0;

    // False when the length does not fit the family (or the family is neither IPv4 nor IPv6).
    bool set(const sockaddr *sa, socklen_t salen);
    int family() const { return ss.ss_family; }
    int port() const;
    std::string compact() const; // 6 or 18 bytes: address, then port, network order
    bool from_compact(std::string_view c);
    bool same(const Addr &o) const;
    // A peer we may send to: not unspecified, multicast or broadcast, and a nonzero port.
    bool routable() const;
};

class DhtNode
{
  public:
    using SendFn = long (*)(void *arg, int fd, const void *buf, size_t len, const sockaddr *sa,
                            socklen_t salen);
    using BlacklistFn = int (*)(const sockaddr *sa, int salen);

    static constexpr int bucket_size = 8;
    static constexpr int alpha = 3;
    static constexpr int64_t query_timeout_ms = 1000;
    static constexpr int64_t good_window_ms = 15 * 60 * 1000;
    static constexpr int64_t value_lifetime_ms = 30 * 60 * 1000;
    static constexpr int64_t token_rotation_ms = 5 * 60 * 1000;
    static constexpr size_t max_searches = 128;

    explicit DhtNode(const unsigned char id[20]);

    void set_socket(int af, int fd);
    int socket_of(int af) const { return af == AF_INET ? fd4_ : af == AF_INET6 ? fd6_ : -1; }
    void set_send(SendFn fn, void *arg)
    {
        send_fn_ = fn;
        send_arg_ = arg;
    }
    void set_blacklist(BlacklistFn fn) { blacklisted_ = fn; }
    // A misbehaving peer for tests: answers every get_peers with values.
    void set_answer_all_values(bool on) { answer_all_values_ = on; }
    const Id &id() const { return id_; }

    void handle(const void *buf, size_t len, const sockaddr *from, socklen_t fromlen, dht_callback *cb,
                void *closure);
    // Timeouts, search steps, table upkeep and expiry; returns the seconds until more work.
    time_t tick(dht_callback *cb, void *closure);

    int search(const unsigned char *target, int port, int af, dht_callback *cb, void *closure);
    int ping(const sockaddr *sa, socklen_t salen);
    int ping_dtn(const sockaddr *sa);
    int insert(const unsigned char *id, const sockaddr *sa, socklen_t salen);
    void counts(int af, int *good, int *dubious, int *incoming) const;
    std::vector<Addr> good_nodes(int af, size_t max) const;
    int add_eid(std::string_view eid, int kind);
    int remove_eid(std::string_view eid);

    dht_stats stats{};

  private:
    struct Node {
        Id id;
        Addr addr;
        int64_t replied = 0; // ms of the last reply, 0 for never
        int64_t heard = 0;   // ms of the last query from it
        int64_t ping_sent = 0;
        int pinged = 0; // unanswered queries in a row
    };
    enum class Contact { Reply, Query, Learned };
    enum class Kind { Ping, DtnPing, GetPeers, Announce };
    struct Pending {
        Kind kind;
        Addr addr;
        int64_t sent;
        uint32_t search = 0;
    };
    struct Candidate {
        Id id;
        Addr addr;
        enum State { Fresh, InFlight, Replied, Failed } state = Fresh;
        int tries = 0;
        std::string token;
    };
    struct Search {
        uint32_t sid;
        Id target;
        int af;
        int port;
        dht_callback *cb;
        void *closure;
        std::vector<Candidate> nodes; // sorted by distance to target
        bool done = false;
        int64_t finished = 0;
    };
    struct Stored {
        std::string compact;
        int64_t time;
    };

    int64_t now() const;
    bool good(const Node &n, int64_t t) const;
    std::vector<Node> *bucket_for(int af, const Id &id);
    void note_contact(const Id &id, const Addr &a, Contact c);
    std::vector<const Node *> closest(int af, const Id &target, size_t max, bool only_good) const;
    std::string compact_nodes(int af, const Id &target) const;
    long send(const Addr &to, const std::string &msg);
    std::string new_tid(Kind k, const Addr &to, uint32_t search);
    bool take_pending(std::string_view tid, const Addr &from, Pending &out);
    bool is_blacklisted(const Addr &a) const;
    std::string token_for(const Addr &a, int which) const;

    void handle_query(const BValue &m, std::string_view tid, const Addr &from);
    void handle_reply(const BValue &m, std::string_view tid, const Addr &from, dht_callback *cb,
                      void *closure);
    void handle_error(std::string_view tid, const Addr &from);
    void send_error(const Addr &to, std::string_view tid, int code, std::string_view text);

    Search *find_search(uint32_t sid);
    void add_candidate(Search &s, const Id &id, const Addr &a);
    void step(Search &s, dht_callback *cb, void *closure);
    void send_get_peers(Search &s, Candidate &c);
    void finish(Search &s, dht_callback *cb, void *closure);
    void expire(int64_t t);

    Id id_{};
    int fd4_ = -1, fd6_ = -1;
    SendFn send_fn_ = nullptr;
    void *send_arg_ = nullptr;
    BlacklistFn blacklisted_ = nullptr;
    bool answer_all_values_ = false;
    std::array<std::vector<Node>, 160> table4_, table6_;
    std::map<uint32_t, Pending> pending_;
    uint32_t next_tid_ = 1;
    std::vector<std::unique_ptr<Search>> searches_;
    uint32_t next_sid_ = 1;
    std::map<Id, std::vector<Stored>> store4_, store6_;
    std::array<unsigned char, 16> secret_{}, old_secret_{};
    int64_t secret_time_ = 0;
    std::vector<std::pair<std::string, int>> eids_;
};

} // namespace dhtcore
