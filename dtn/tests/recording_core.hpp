// A recording DHT core for the layer's unit tests: every dht_* call, the rating unit and the
// application hook are recorded, and their results are scripted. The clock (time) and socket
// creation can be steered too; both are interposed for the whole test process.
#pragma once
#include "dht.h"

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

struct SearchCall {
    std::string key;
    int port;
    int af;
    dht_callback *callback;
};

struct PingCall {
    int family;
    int length;
    std::string address; // numeric text
    int port;
};

struct RatingCall {
    std::string key;
    sockaddr_storage record;
    const sockaddr *record_address; // where the record lived, to tell records apart
    const sockaddr *from;
    int fromlen;
};

struct InsertCall {
    std::string id;
    const sockaddr *sa;
    int salen;
};

struct RecordingCore {
    // Scripted results.
    int good4 = 0, good6 = 0;
    int insert_result = 1;
    int search_result4 = 1, search_result6 = 1;
    int ping_result = 0;
    int init_result = 1, uninit_result = 1, periodic_result = 1;
    int random_result = 20;
    std::vector<int> ratings; // handed out in order; 0 once exhausted
    std::vector<sockaddr_in> nodes4;
    std::vector<sockaddr_in6> nodes6;

    // Recorded calls.
    int inits = 0, uninits = 0, periodics = 0, free_ratings_calls = 0;
    std::vector<SearchCall> searches;
    std::vector<PingCall> pings;     // dht_ping_node
    std::vector<InsertCall> inserts; // dht_insert_node
    std::vector<PingCall> dtn_pings; // dht_ping_dtn_node
    std::vector<RatingCall> rating_calls;
    std::vector<std::pair<std::string, int>> added_eids;
    std::vector<std::string> removed_eids;
    std::vector<std::string> operations_done;
    dht_callback *periodic_callback = nullptr;
    void *periodic_ctx = nullptr;
    int init_s = -2, init_s6 = -2;

    // Steering of the process.
    // 0: the real clock. Tests start on a fixed instant, so that no verdict depends on when
    // they run or on the clock ticking between two readings.
    time_t fake_now = 1700000000;
    // Random bytes count up from here, anew with every reset, so that no run depends on the
    // ones before it.
    unsigned char next_random = 0xA0;
    int failing_socket_family = -1;
};

extern RecordingCore core;

// Resets the recording core to its defaults (the layer's own process-wide state stays).
void reset_core();
std::string key_of(const std::string &eid);
PingCall describe(const sockaddr *sa, int len);

#include <functional>
// Runs a check in a forked child (for the process-wide state that never resets) and tells
// whether it passed; the child's failures are printed by the child.
bool in_child(const std::function<void()> &check);
