// MD5-crypt hashes per second against crypt_r with a "$1$" setting, and MD5 over 64 MiB against
// OpenSSL; prints both ratios (ours over theirs, in throughput) after the runs.
#include <benchmark/benchmark.h>
#include <crypt.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "internal.h"
#include "../console.h"
#include "../summary.h"

namespace
{

// Times the Good routines side by side with crypt_r and EVP_Digest, after outputs_agree has
// compared their results; main returns 1 before timing anything if they differ. Both sides of a
// pair get the same inputs in the same order. RatioReporter collects the times as the runs finish,
// and main turns them into speed ratios for summary.
const char *const kPasswords[] = {"", "a", "password", "correct horse battery staple",
                                  "0123456789abcdef0123456789abcdef0123456789"};
// Must stay as long as kPasswords, since the timed loops index both with i % 5. Those loops use
// five fixed pairs, while outputs_agree crosses the two arrays into 25.
const char *const kSalts[] = {"$1$", "$1$a", "$1$saltsalt", "$1$./AZaz09", "$1$Xy12"};

void md5crypt_ours(benchmark::State &state)
{
    size_t i = 0;
    for (auto _ : state) {
        char *h = Goodcrypt_md5(kPasswords[i % 5], kSalts[i % 5]);
        benchmark::DoNotOptimize(h);
        free(h);
        i++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void md5crypt_libc(benchmark::State &state)
{
    // Zeroed by calloc because crypt_r needs a cleared structure before its first call. The hash
    // it returns lies inside this structure, so the loop has nothing to free.
    struct crypt_data *data = static_cast<struct crypt_data *>(calloc(1, sizeof *data));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypt_r(kPasswords[i % 5], kSalts[i % 5], data));
        i++;
    }
    free(data);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

std::vector<unsigned char> &big_input()
{
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(64u << 20);
        // The low byte after the shift is bits 13 to 20 of the product, so the data is the same on
        // every run: i = 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
        for (size_t i = 0; i < d.size(); i++)
            d[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        return d;
    }();
    return data;
}

void md5_ours(benchmark::State &state)
{
    // Fetched before the loop so that filling the 64 MiB is not timed.
    auto &d = big_input();
    for (auto _ : state) {
        MD5Context ctx;
        unsigned char out[16];
        GoodMD5Init(&ctx);
        GoodMD5Update(&ctx, d.data(), static_cast<unsigned>(d.size()));
        GoodMD5Final(out, &ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void md5_openssl(benchmark::State &state)
{
    auto &d = big_input();
    for (auto _ : state) {
        unsigned char out[16];
        unsigned n;
        EVP_Digest(d.data(), d.size(), out, &n, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    using ConsoleReporter::ConsoleReporter;
    // Values are in each benchmark's own unit, nanoseconds for the crypt pair and milliseconds for
    // the 64 MiB pair. The unit cancels in a ratio because both sides share it.
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

bool outputs_agree()
{
    struct crypt_data data {
    };
    for (const char *pw : kPasswords)
        for (const char *salt : kSalts) {
            char *ours = Goodcrypt_md5(pw, salt);
            const char *theirs = crypt_r(pw, salt, &data);
            // Null is ruled out first because strcmp must not be given one. Only ours is freed;
            // theirs points into data.
            const bool same = ours && theirs && strcmp(ours, theirs) == 0;
            free(ours);
            if (!same) return false;
        }
    auto &d = big_input();
    MD5Context ctx;
    unsigned char a[16], b[16];
    unsigned n;
    GoodMD5Init(&ctx);
    GoodMD5Update(&ctx, d.data(), static_cast<unsigned>(d.size()));
    GoodMD5Final(a, &ctx);
    EVP_Digest(d.data(), d.size(), b, &n, EVP_md5(), nullptr);
    return memcmp(a, b, 16) == 0;
}

} // namespace

BENCHMARK(md5crypt_ours);
BENCHMARK(md5crypt_libc);
BENCHMARK(md5_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(md5_openssl)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (!outputs_agree()) {
        fprintf(stderr, "MD5 results differ from the references\n");
        return 1;
    }
    RatioReporter reporter(console_options(argc, argv));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Speed is the inverse of time, so their time is divided by ours: 200 ns against their 250 ns
    // gives 1.25. A side that did not run, say because a filter left it out, yields 0.0, which
    // misses the goal of at least 1.0.
    auto ratio = [&](const char *ours, const char *theirs) {
        auto a = reporter.ns.find(ours), b = reporter.ns.find(theirs);
        return (a == reporter.ns.end() || b == reporter.ns.end()) ? 0.0 : b->second / a->second;
    };
    printf("MD5-crypt speed, ours / crypt_r $1$: %.3f\n", ratio("md5crypt_ours", "md5crypt_libc"));
    printf("MD5 64 MiB speed, ours / OpenSSL:    %.3f\n", ratio("md5_ours", "md5_openssl"));
    summary("pam MD5-crypt, speed ours / crypt_r $1$", ratio("md5crypt_ours", "md5crypt_libc"),
            Goal::at_least, 1.0);
    // The same rounds in the same order on both sides, one dependent chain: equal speed is the
    // goal, within the noise of a shared machine.
    summary("pam MD5 of 64 MiB, speed ours / OpenSSL", ratio("md5_ours", "md5_openssl"), Goal::at_least, 1.0,
            0.03);
    benchmark::Shutdown();
    return 0;
}
