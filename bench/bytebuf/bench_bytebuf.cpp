// The byte buffer against memcpy into a preallocated array: many small appends and drains,
// and one 64 MiB append, with the ratios printed side by side at the end.
#include "buffer.h"

#include "../collector.h"
#include "../summary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr size_t large = 64u << 20;
constexpr size_t small_rounds = 1 << 20;
constexpr size_t small_piece = 64;

const std::vector<unsigned char> &source()
{
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(large);
        for (size_t i = 0; i < b.size(); i++)
            b[i] = static_cast<unsigned char>(i * 131 + 7);
        return b;
    }();
    return bytes;
}

// A queue: 64-byte appends, and a drain of what has gathered every 16 of them.
void small_buffer(benchmark::State &state)
{
    const unsigned char *bytes = source().data();
    buffer *buf = buffer_new();
    for (auto _ : state) {
        for (size_t i = 0; i < small_rounds; i++) {
            buffer_add(buf, bytes + (i % 1024) * small_piece, small_piece);
            if (i % 16 == 15) buffer_drain(buf, buf->length);
        }
        benchmark::DoNotOptimize(buf->data);
    }
    buffer_free(buf);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * small_rounds * small_piece));
}

void small_memcpy(benchmark::State &state)
{
    const unsigned char *bytes = source().data();
    std::vector<unsigned char> array(16 * small_piece);
    for (auto _ : state) {
        size_t used = 0;
        for (size_t i = 0; i < small_rounds; i++) {
            memcpy(array.data() + used, bytes + (i % 1024) * small_piece, small_piece);
            used += small_piece;
            if (i % 16 == 15) used = 0;
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(array.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * small_rounds * small_piece));
}

// One 64 MiB append into a new buffer: its growth and the copy, then the buffer is freed.
void large_buffer(benchmark::State &state)
{
    const unsigned char *bytes = source().data();
    for (auto _ : state) {
        buffer *buf = buffer_new();
        buffer_add(buf, bytes, large);
        benchmark::DoNotOptimize(buf->data);
        buffer_free(buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large));
}

// The same append into a buffer that already has the room: drained, its storage kept.
void large_buffer_with_room(benchmark::State &state)
{
    const unsigned char *bytes = source().data();
    buffer *buf = buffer_new();
    buffer_add(buf, bytes, large);
    for (auto _ : state) {
        buffer_drain(buf, buf->length);
        buffer_add(buf, bytes, large);
        benchmark::DoNotOptimize(buf->data);
        benchmark::ClobberMemory();
    }
    buffer_free(buf);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large));
}

void large_memcpy(benchmark::State &state)
{
    const unsigned char *bytes = source().data();
    std::vector<unsigned char> array(large);
    for (auto _ : state) {
        memcpy(array.data(), bytes, large);
        benchmark::DoNotOptimize(array.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large));
}

// memcpy into memory as new as a new buffer's: allocated, written once, freed.
void large_memcpy_new_array(benchmark::State &state)
{
    const unsigned char *bytes = source().data();
    for (auto _ : state) {
        auto *array = static_cast<unsigned char *>(malloc(large));
        memcpy(array, bytes, large);
        benchmark::DoNotOptimize(array);
        benchmark::ClobberMemory();
        free(array);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large));
}

} // namespace

int main(int argc, char **argv)
{
    source();
    struct Entry {
        const char *name;
        void (*run)(benchmark::State &);
    } entries[] = {
        {"buffer: small appends and drains", small_buffer},
        {"memcpy: small appends and drains", small_memcpy},
        {"buffer: 64 MiB append, new buffer", large_buffer},
        {"buffer: 64 MiB append, buffer with room", large_buffer_with_room},
        {"memcpy: 64 MiB into a preallocated array", large_memcpy},
        {"memcpy: 64 MiB into a new array", large_memcpy_new_array},
    };
    for (const auto &e : entries)
        benchmark::RegisterBenchmark(e.name, e.run)->Unit(benchmark::kMillisecond)->UseRealTime();
    Collector collector(console_options(argc, argv));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&collector);

    // The large-append goal (within 2x of memcpy) compares like with like: a buffer with room
    // against a preallocated array, a new buffer against a new array. A new buffer against a
    // preallocated array adds the kernel's first touch of fresh memory: a reference row.
    struct Ratio {
        const char *ours, *base;
        Goal goal;
    } ratios[] = {
        {"buffer: small appends and drains", "memcpy: small appends and drains", Goal::none},
        {"buffer: 64 MiB append, new buffer", "memcpy: 64 MiB into a preallocated array", Goal::none},
        {"buffer: 64 MiB append, buffer with room", "memcpy: 64 MiB into a preallocated array",
         Goal::at_most},
        {"buffer: 64 MiB append, new buffer", "memcpy: 64 MiB into a new array", Goal::at_most},
    };
    printf("\n%-42s %-42s %10s %10s %8s\n", "buffer case", "against", "buffer ms", "memcpy ms", "ratio");
    for (const auto &r : ratios) {
        auto ours = collector.seconds.find(r.ours), base = collector.seconds.find(r.base);
        if (ours == collector.seconds.end() || base == collector.seconds.end()) continue;
        printf("%-42s %-42s %10.3f %10.3f %7.2fx\n", r.ours + 8, r.base + 8, ours->second, base->second,
               ours->second / base->second);
        std::string path = std::string("bytebuf ") + (r.ours + 8) + ", time / memcpy " + (r.base + 8);
        summary(path.c_str(), ours->second / base->second, r.goal, 2.0);
    }
    printf("(ratio: buffer time over memcpy time; the goal for the large append is at most 2x)\n");
    benchmark::Shutdown();
    return 0;
}
