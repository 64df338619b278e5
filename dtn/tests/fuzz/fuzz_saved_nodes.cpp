// Fuzz target: the saved-nodes file reader over any bytes a file may hold (the reader is handed
// a path, so the input goes to a memory file first). Pings go to the recording core.
#include "plumvex.h"
#include "recording_core.hpp"

#include "testkit/fuzz_check.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("saved-nodes", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    reset_core();
    FUZZ_CHECK(plum_vex_load_prev_conf(path.c_str()) == 0);
    // The reader looks at 7220 bytes at most: no more than 1200 IPv4 records before a separator
    // (a file we write has 300 of each family); IPv4 pings come first, and each is a whole
    // address of its family.
    FUZZ_CHECK(core.pings.size() <= 1200);
    bool seen6 = false;
    for (const auto &p : core.pings) {
        if (p.family == AF_INET6) seen6 = true;
        FUZZ_CHECK((p.family == AF_INET && p.length == 16 && !seen6) ||
                   (p.family == AF_INET6 && p.length == 28));
    }
    return 0;
}
