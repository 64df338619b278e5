/* Messages, size formatting and closing of files for the btrfs tools stand-in. */
#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "btrfstools.h"

namespace
{

// Prints prefixed messages to standard error, formats sizes and closes files or directory streams.
// Both message functions hand their arguments to this helper, which restores errno again at the
// end, so a caller can still return -errno after reporting. Size texts live in per-thread buffers.
void vmessage(const char *prefix, const char *fmt, va_list args)
{
    // The prefix is written first, so the caller's errno is put back for the format's %m.
    int saved = errno;
    fputs(prefix, stderr);
    errno = saved;
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    errno = saved;
}

} // namespace

extern "C" {

void __btrfs_error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vmessage("ERROR: ", fmt, args);
    va_end(args);
}

void __btrfs_warning(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vmessage("WARNING: ", fmt, args);
    va_end(args);
}

const char *pretty_size_mode(u64 size, unsigned mode)
{
    static thread_local char buffers[4][32];
    static thread_local unsigned turn;
    // Four results per thread stay intact, so one printf can take four; a fifth call overwrites
    // the first.
    char *out = buffers[turn++ % 4];
    if (mode != UNITS_BINARY) {
        snprintf(out, sizeof buffers[0], "%" PRIu64, size);
        return out;
    }
    static const char *const suffixes[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    unsigned unit = 0;
    double value = static_cast<double>(size);
    // 1536 becomes 1.5 and prints as 1.50KiB; the bound on unit stops at EiB.
    while (value >= 1024.0 && unit + 1 < sizeof suffixes / sizeof suffixes[0]) {
        value /= 1024.0;
        unit++;
    }
    if (unit == 0)
        snprintf(out, sizeof buffers[0], "%" PRIu64 "B", size);
    else
        snprintf(out, sizeof buffers[0], "%.2f%s", value, suffixes[unit]);
    return out;
}

void close_file_or_dir(int fd, DIR *dirstream)
{
    // closedir also closes the stream's descriptor, so closing fd too would close it twice.
    if (dirstream)
        closedir(dirstream);
    else if (fd >= 0)
        close(fd);
}

} // extern "C"
