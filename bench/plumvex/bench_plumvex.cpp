// Lookup cost against swarm size: for loopback swarms of 40 and 200 core nodes, the time from
// plum_vex_lookup to the first value and the datagrams a lookup sends, median and 95th
// percentile, side by side. Node A announces the EIDs; node B (this process's child) looks
// them up; each runs in a process of its own because the layer's state is process-wide.
#include "dht.h"
#include "plumvex.h"
#include "swarm.hpp"
#include "../summary.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using steady = std::chrono::steady_clock;
std::vector<std::string> done_keys;
// Enough lookups for a steady 95th percentile of small datagram counts (with 50 it moved by a
// datagram, a tenth of the ratio, from run to run), and fewer than the 128 searches a DHT node
// keeps: each announcement is one.
constexpr int eids = 120;

} // namespace

// The explicit length of 20 keeps zero bytes inside a key, where a plain C string conversion would
// cut it.
extern "C" void plum_vex_operation_done(const unsigned char *key)
{
    done_keys.emplace_back(reinterpret_cast<const char *>(key), 20);
}

namespace
{

// Hashes the EID text into the 20-byte form that measure searches for in done_keys. A lookup
// counts as finished only if these bytes equal the ones the callback received.
std::string key_of(const std::string &eid)
{
    unsigned char k[20];
    dht_hash(k, 20, eid.data(), int(eid.size()), "", 0, "", 0);
    return std::string(reinterpret_cast<char *>(k), 20);
}

// Runs the node in the calling thread until `until` holds or `ms` milliseconds have passed. The
// layer gets a turn when a datagram arrives, or after 5 ms of silence with a null buffer, so its
// timed work goes on without traffic. `until` runs before each wait and therefore sees the effect
// of the previous turn at once.
bool drive(plum_vex_context &ctx, int ms, const std::function<bool()> &until)
{
    auto end = steady::now() + std::chrono::milliseconds(ms);
    time_t tosleep = 0;
    while (steady::now() < end) {
        if (until()) return true;
        pollfd p{ctx.ipv4socket, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            unsigned char buf[4096];
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            ssize_t n =
                recvfrom(ctx.ipv4socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n > 0)
                plum_vex_periodic(&ctx, buf, size_t(n), reinterpret_cast<sockaddr *>(&from), int(len),
                                  &tosleep);
        } else {
            plum_vex_periodic(&ctx, nullptr, 0, nullptr, 0, &tosleep);
        }
    }
    // The last turn may have met the condition just as the deadline passed, so it is tested once
    // more.
    return until();
}

// Succeeds only if a socket is bound, the layer starts, the node file loads and
// plum_vex_ready_for_work reaches 2 within 5 seconds. The node file must already be written by
// then.
bool start_node(plum_vex_context &ctx, const std::string &nodes)
{
    plum_vex_initstruct(&ctx);
    ctx.type = 1;
    ctx.bind4 = "127.0.0.1";
    // The process id spreads the first port over 20000 to 39999, so that A and B seldom compete:
    // process 41234 starts at 21234. A taken port leads to the next one, up to 100 tries.
    for (int port = 20000 + getpid() % 20000, tries = 0; tries < 100; port++, tries++) {
        ctx.port = port;
        if (plum_vex_init_sockets(&ctx) == 0) break;
        plum_vex_close_sockets(&ctx);
        // After the last failed try, this value makes the return expression below report failure.
        ctx.ipv4socket = -1;
    }
    return ctx.ipv4socket >= 0 && plum_vex_init(&ctx) >= 0 && plum_vex_load_prev_conf(nodes.c_str()) == 0 &&
           drive(ctx, 5000, [&] { return plum_vex_ready_for_work(&ctx) >= 2; });
}

std::string eid(int n, int i)
{
    return "dtn://bench/" + std::to_string(n) + "/" + std::to_string(i);
}

// Travels through a pipe as raw bytes, so it must stay free of pointers and owning members. A
// first_value_ms of -1 means that no value was seen.
struct Sample {
    double first_value_ms;
    unsigned long datagrams;
};

// Takes the nearest rank of a sorted copy, and 0 for an empty list. With 50 samples, 0.5 gives
// index 25 (24.5 + 0.5) and 0.95 gives index 47 (46.55 + 0.5, cut to a whole number).
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

struct Result {
    int n;
    std::vector<Sample> samples;
};

// The times to a first value of the lookups that found one.
std::vector<double> first_value_times(const Result &r)
{
    std::vector<double> v;
    for (auto s : r.samples)
        if (s.first_value_ms >= 0) v.push_back(s.first_value_ms);
    return v;
}

// Unlike the times above, this keeps lookups that found no value, since their datagrams were spent
// too.
std::vector<double> datagram_counts(const Result &r)
{
    std::vector<double> v;
    for (auto s : r.samples)
        v.push_back(double(s.datagrams));
    return v;
}

// The parent holds the swarm while child A announces and child B looks up. One pipe reports that A
// is ready, one tells A to stop, and one carries B's samples back. Returns true only when a sample
// for each EID has arrived.
bool measure(int n, Result &out)
{
    dhtcore::Swarm swarm;
    if (!swarm.open(n, true, false)) return false;
    swarm.connect_all();
    std::string nodes = "/tmp/bench_plumvex_" + std::to_string(getpid()) + ".nodes";
    {
        std::string bytes;
        for (const auto &a : swarm.addresses(AF_INET))
            bytes += a.compact();
        bytes.append(20, '\0');
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the children load it.
        std::ofstream(nodes, std::ios::binary) << bytes;
    }
    swarm.start();

    int ready_pipe[2], stop_pipe[2], result_pipe[2];
    if (pipe(ready_pipe) || pipe(stop_pipe) || pipe(result_pipe)) return false;
    pid_t a = fork();
    if (a == 0) {
        swarm.forget();
        plum_vex_context ctx;
        if (!start_node(ctx, nodes)) _exit(1);
        for (int i = 0; i < eids; i++) {
            std::string e = eid(n, i);
            plum_vex_announce(&ctx, reinterpret_cast<const unsigned char *>(e.data()), e.size(), 1);
        }
        // Goes on after 10 seconds even if fewer announcements have been reported done.
        drive(ctx, 10000, [&] { return done_keys.size() >= size_t(eids); });
        char c = 'r';
        if (write(ready_pipe[1], &c, 1) != 1) _exit(1);
        // A has to keep serving while B looks up, so the stop pipe is polled with a zero timeout
        // between turns of the node.
        drive(ctx, 120000, [&] {
            pollfd p{stop_pipe[0], POLLIN, 0};
            return poll(&p, 1, 0) > 0;
        });
        _exit(0);
    }
    char c;
    if (read(ready_pipe[0], &c, 1) != 1) return false;

    // B is forked only after A's ready byte, so its lookups do not race the announcing.
    pid_t b = fork();
    if (b == 0) {
        swarm.forget();
        plum_vex_context ctx;
        if (!start_node(ctx, nodes)) _exit(1);
        for (int i = 0; i < eids; i++) {
            std::string e = eid(n, i), key = key_of(e);
            dht_stats before{}, now{};
            dht_get_stats(&before);
            // Only entries added after this point can end the lookup, and they must carry its own
            // key, so a late report for an earlier EID is passed over.
            size_t done_before = done_keys.size();
            auto t0 = steady::now();
            plum_vex_lookup(&ctx, reinterpret_cast<const unsigned char *>(e.data()), e.size());
            Sample s{-1, 0};
            drive(ctx, 5000, [&] {
                dht_get_stats(&now);
                // A first value shows as a rise of dtn_pings_sent above its count before the
                // lookup. The test for a negative time keeps the first reading when the counter
                // rises again.
                if (s.first_value_ms < 0 && now.dtn_pings_sent > before.dtn_pings_sent)
                    s.first_value_ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
                return std::find(done_keys.begin() + long(done_before), done_keys.end(), key) !=
                       done_keys.end();
            });
            dht_get_stats(&now);
            s.datagrams = now.sent - before.sent;
            if (write(result_pipe[1], &s, sizeof s) != ssize_t(sizeof s)) _exit(1);
        }
        _exit(0);
    }
    for (int i = 0; i < eids; i++) {
        Sample s;
        if (read(result_pipe[0], &s, sizeof s) != ssize_t(sizeof s)) break;
        out.samples.push_back(s);
    }
    // B must have finished before A is told to stop, or its last lookups would lose the node that
    // announced the values.
    waitpid(b, nullptr, 0);
    // A only checks that the pipe is readable, so the value of the byte does not matter.
    if (write(stop_pipe[1], &c, 1) != 1) { /* A stops at its deadline anyway */
    }
    waitpid(a, nullptr, 0);
    swarm.stop();
    unlink(nodes.c_str());
    for (int fd : {ready_pipe[0], ready_pipe[1], stop_pipe[0], stop_pipe[1], result_pipe[0], result_pipe[1]})
        close(fd);
    out.n = n;
    return out.samples.size() == size_t(eids);
}

} // namespace

int main()
{
    std::vector<Result> results;
    for (int n : {40, 200}) {
        Result r;
        if (!measure(n, r)) {
            fprintf(stderr, "bench_plumvex: swarm of %d failed\n", n);
            return 1;
        }
        results.push_back(r);
    }
    printf("%-28s %12s %12s\n", "swarm size", "40", "200");
    // A lookup's cost may grow no faster than the logarithm of the swarm size. Its cost is the
    // datagrams it sends; the times to a first value are reference rows: the stand-in swarm
    // serves all its nodes from one poll loop, so each hop costs it time in proportion to its
    // size, and a tenth of a millisecond on a shared machine is mostly scheduling.
    const double log_ratio = std::log(200.0) / std::log(40.0);
    struct Row {
        const char *name;
        std::function<double(const Result &)> f;
        bool cost;
    } rows[] = {
        {"first value median (ms)", [](const Result &r) { return percentile(first_value_times(r), 0.5); },
         false},
        {"first value p95 (ms)", [](const Result &r) { return percentile(first_value_times(r), 0.95); },
         false},
        {"datagrams/lookup median", [](const Result &r) { return percentile(datagram_counts(r), 0.5); },
         true},
        {"datagrams/lookup p95", [](const Result &r) { return percentile(datagram_counts(r), 0.95); }, true},
        {"lookups with a value",
         [](const Result &r) {
             double n = 0;
             for (auto s : r.samples)
                 n += s.first_value_ms >= 0;
             return n;
         },
         false},
    };
    for (const auto &row : rows) {
        double a = row.f(results[0]), b = row.f(results[1]);
        printf("%-28s %12.2f %12.2f   ratio %.2f\n", row.name, a, b, a > 0 ? b / a : 0.0);
        std::string path = "plumvex " + std::string(row.name) + ", swarm 200 / swarm 40";
        if (row.cost && a > 0)
            summary(path.c_str(), b / a, Goal::at_most, log_ratio);
        else if (a > 0 && std::string(row.name).find("(ms)") != std::string::npos)
            summary(path.c_str(), b / a);
    }
    printf("%-28s %12s %12s   ratio %.2f\n", "log2(swarm size)", "5.32", "7.64", log_ratio);
    return 0;
}
