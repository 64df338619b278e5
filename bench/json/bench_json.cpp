// Encodes a 50 MiB structure of nested maps and lists (strings with some non-ASCII text,
// integers, doubles) with json_encode, then has Python 3 time json.dumps on the same
// structure (read back from our output), and prints both rates and their ratio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "php.h"
#include "testkit/command.h"
#include "../summary.h"

namespace
{

// add_record picks an entry with i % 6, so a change in the number of entries needs the same change
// there.
const char *names[] = {"plain ascii name",
                       "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m",
                       "\xE4\xB8\xAD\xE6\x96\x87\xE5\x90\x8D\xE5\xAD\x97",
                       "caf\xC3\xA9 cr\xC3\xA8me",
                       "smile \xF0\x9F\x98\x80 ok",
                       "M\xC3\xBCller & Sons"};

zend_function *json_encode_fn;
// The list to encode, built in main inside the request and released there before zend_deactivate,
// since its memory belongs to that request.
zval data;
// Set by the size probes in main and again by each iteration; the rates use the last value.
size_t output_bytes;
// Starts above any real time, so the first iteration replaces it.
double best_seconds = 1e30;

// Appends one record whose content depends on i alone, so every run encodes the same data. For i =
// 7 the name is entry 1, active is false and the third tag is "gamma". The add functions take over
// the nested arrays, so tags, pos, meta and record must not be destroyed here.
void add_record(zval *list, zend_long i)
{
    zval record;
    array_init(&record);
    add_assoc_long(&record, "id", i);
    add_assoc_string(&record, "name", names[i % 6]);
    add_assoc_bool(&record, "active", i % 2 == 0);
    add_assoc_double(&record, "score", static_cast<double>(i) * 1.37 / 7.0);
    zval tags;
    array_init(&tags);
    add_next_index_string(&tags, "alpha");
    add_next_index_string(&tags, "beta");
    // One record in three, where i is a multiple of 3, carries a non-ASCII tag.
    add_next_index_string(&tags, i % 3 ? "gamma" : "\xCE\xB3\xCE\xAC\xCE\xBC\xCE\xBC\xCE\xB1");
    add_assoc_zval(&record, "tags", &tags);
    zval pos;
    array_init(&pos);
    add_next_index_double(&pos, 48.8566 + static_cast<double>(i % 1000) / 997.0);
    // The remainder is at most 776, and 776 / 331 is about 2.344, so the value stays just above
    // zero. The divisions give doubles with many digits, which are costly to print.
    add_next_index_double(&pos, 2.3522 - static_cast<double>(i % 777) / 331.0);
    add_assoc_zval(&record, "pos", &pos);
    zval meta;
    array_init(&meta);
    add_assoc_long(&meta, "created", 1600000000 + i * 37);
    // The tab, quotes and slash exercise the escaping path. By default json_encode escapes the
    // slash and Python does not, one reason the two outputs differ in length.
    add_assoc_string(&meta, "note", "line\twith \"quotes\" and a / slash, nothing more to say here");
    add_assoc_zval(&record, "meta", &meta);
    add_next_index_zval(list, &record);
}

// Calls json_encode with its default options. The caller owns the returned string and must release
// it; null means that the result was not a string, as when encoding fails.
zend_string *encode_once()
{
    zval ret;
    zend_call_internal(json_encode_fn, nullptr, nullptr, &ret, 1, &data);
    return Z_TYPE(ret) == IS_STRING ? Z_STR(ret) : nullptr;
}

void BM_json_encode(benchmark::State &state)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        zend_string *out = encode_once();
        // The clock stops before the string is released, so best_seconds covers the encoding call
        // alone, while the library's own figure also includes the release.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!out) {
            state.SkipWithError("json_encode failed");
            return;
        }
        output_bytes = ZSTR_LEN(out);
        best_seconds = std::min(best_seconds, seconds);
        zend_string_release(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(output_bytes) * state.iterations());
}
// Five iterations match the five rounds in the Python script, so each side reports its best of
// five.
BENCHMARK(BM_json_encode)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

// The order matters: the engine starts, the module is loaded and started, and a request is opened
// before the function is looked up and the data built. The request closes before the engine shuts
// down.
int main(int argc, char **argv)
{
    zend_startup();
    void *handle = dlopen(JSON_MODULE, RTLD_NOW | RTLD_LOCAL);
    auto get_module =
        handle ? reinterpret_cast<zend_module_entry *(*)()>(dlsym(handle, "get_module")) : nullptr;
    // One test covers both failures, since get_module is also null when the library did not load.
    if (!get_module) {
        fprintf(stderr, "cannot load %s\n", JSON_MODULE);
        return 1;
    }
    // Declared outside the try block so that the catch block can set it and the return can read
    // it.
    int status = 0;
    zend_first_try
    {
        zend_startup_module(get_module());
        zend_activate();
        json_encode_fn = zend_hash_find_function("json_encode", 11);
        array_init(&data);
        zend_long i = 0;
        do {
            // Grows the list by 10,000 records and encodes all of it again, until the output
            // reaches 52,428,800 bytes. The size is measured because record lengths vary.
            for (int n = 0; n < 10000; n++) {
                add_record(&data, i++);
            }
            zend_string *probe = encode_once();
            output_bytes = ZSTR_LEN(probe);
            if (output_bytes >= 50u << 20) {
                // Only the probe that reaches the target is written. The stream is a temporary, so
                // the file is flushed and closed at the end of this statement, before Python opens
                // it.
                std::ofstream("bench_json_data.json", std::ios::binary)
                    .write(ZSTR_VAL(probe), static_cast<std::streamsize>(output_bytes));
            }
            zend_string_release(probe);
        } while (output_bytes < 50u << 20);

        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        const char *python = "import json, time\n"
                             "obj = json.load(open('bench_json_data.json', encoding='utf-8'))\n"
                             "best = 1e30\n"
                             "for _ in range(5):\n"
                             "    t = time.perf_counter(); out = json.dumps(obj, ensure_ascii=True, "
                             "separators=(',', ':')); best = min(best, time.perf_counter() - t)\n"
                             "print(len(out), best)\n";
        std::ofstream("bench_json_dumps.py") << python;
        std::string answer = testkit::command_output("python3 bench_json_dumps.py");
        size_t python_bytes = 0;
        double python_seconds = 0;
        if (sscanf(answer.c_str(), "%zu %lf", &python_bytes, &python_seconds) != 2) {
            fprintf(stderr, "python3 failed: %s\n", answer.c_str());
            status = 1;
        } else {
            // Each side is rated on its own byte count, in millions of bytes per second:
            // 52,428,800 bytes in 0.1 s is 524.3 MB/s.
            double ours = static_cast<double>(output_bytes) / best_seconds / 1e6;
            double theirs = static_cast<double>(python_bytes) / python_seconds / 1e6;
            printf("json_encode:        %zu bytes in %.4f s: %.1f MB/s\n", output_bytes, best_seconds, ours);
            printf("Python json.dumps:  %zu bytes in %.4f s: %.1f MB/s\n", python_bytes, python_seconds,
                   theirs);
            // This ratio compares times only, while the summary compares throughputs and so also
            // weighs the two output lengths. With equal times, an output 4% longer gives 1.00x
            // here and 1.04 there.
            printf("ratio (time, same structure): %.2fx\n", python_seconds / best_seconds);
            summary("json json_encode, throughput / Python json.dumps", ours / theirs, Goal::at_least, 2.0);
        }
        remove("bench_json_data.json");
        remove("bench_json_dumps.py");
        zval_ptr_dtor(&data);
        zend_deactivate();
    }
    // A fatal engine error jumps here from wherever it arose in the try block, skipping the rest
    // of that block.
    zend_catch
    {
        fprintf(stderr, "fatal error: %s\n", "engine bailed out");
        status = 1;
    }
    zend_end_try();
    zend_shutdown();
    return status;
}
