/* Verbosity and the log function that the library and its methods write through. */
#include "internal.h"

#include <cstdarg>
#include <cstdio>

namespace
{

void log_to_stderr(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

} // namespace

int idmap_verbosity = 0;
idmap_log_fn idmap_log_func = log_to_stderr;
