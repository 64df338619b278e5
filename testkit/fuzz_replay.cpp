// Driver for a fuzz target in builds without a fuzzing engine: runs every file of the corpus
// files and directories given, then a bounded number of deterministic mutations of each (bit
// flips, truncations, byte insertions and repeats), so that every build runs the target under
// its own sanitizers and on its own platform.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace
{

void run(const std::string &input)
{
    // An exact-size heap copy, so that a read past the input is caught.
    std::vector<uint8_t> copy(input.begin(), input.end());
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

void read_input(const std::filesystem::path &path, std::vector<std::string> &out)
{
    std::ifstream in(path, std::ios::binary);
    out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_corpus(const char *where)
{
    std::vector<std::string> out;
    std::error_code ec;
    if (std::filesystem::is_directory(where, ec)) {
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(where, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        // A fixed order keeps the mutation sequence the same from run to run.
        std::sort(files.begin(), files.end());
        for (const auto &file : files) read_input(file, out);
    } else if (std::filesystem::is_regular_file(where, ec)) {
        read_input(where, out);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; i++) {
        auto more = read_corpus(argv[i]);
        corpus.insert(corpus.end(), more.begin(), more.end());
    }
    if (corpus.empty()) {
        fprintf(stderr, "replay: no corpus\n");
        return 1;
    }
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    // Every input once, then mutations: up to 100 of each input, and no more than a fixed total,
    // so that a corpus grown by long fuzzing runs still replays in seconds.
    const size_t mutation_budget = 2000;
    const size_t per_input = std::clamp<size_t>(mutation_budget / corpus.size(), 1, 100);
    unsigned long runs = 0;
    for (const auto &c : corpus) {
        run(c);
        runs++;
        for (size_t m = 0; m < per_input; m++) {
            std::string x = c;
            switch (next() % 5) {
            case 0:
                if (!x.empty()) x[next() % x.size()] ^= char(1u << (next() % 8));
                break;
            case 1:
                x.resize(x.empty() ? 0 : next() % x.size());
                break;
            case 2:
                x.insert(x.empty() ? 0 : next() % x.size(), 1, char(next()));
                break;
            case 3:
                x += x.substr(0, x.size() / 2);
                break;
            default:
                if (!x.empty()) x[next() % x.size()] = "0:ide9-<>&\n"[next() % 11];
                break;
            }
            run(x);
            runs++;
        }
    }
    printf("replay: %lu inputs run\n", runs);
    return 0;
}
