// Driver for a fuzz target when libFuzzer is not at hand: runs every file of the corpus
// directories given, then a fixed number of deterministic mutations of each (bit flips,
// truncations, byte insertions and repeats), so that every build runs the target under its
// sanitizers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

void run(const std::string &input)
{
    // An exact-size heap copy, so that a read past the input is caught.
    std::vector<uint8_t> copy(input.begin(), input.end());
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

std::vector<std::string> read_corpus(const char *dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) {
            std::string path = std::string(dir) + "/" + e->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::ifstream in(path, std::ios::binary);
            out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        closedir(d);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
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
    size_t runs = 0;
    for (const auto &c : corpus) {
        run(c);
        runs++;
        for (int m = 0; m < 100; m++) {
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
                if (!x.empty()) x[next() % x.size()] = "0:ide9-"[next() % 7];
                break;
            }
            run(x);
            runs++;
        }
    }
    printf("replay: %zu inputs run\n", runs);
    return 0;
}
