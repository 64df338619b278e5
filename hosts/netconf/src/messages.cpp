/* The library's message sink, its verbosity and its initialisation flags. */
#include <quorvel/nc_core.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

// Formats each message into a fixed buffer and gives it to the one registered callback, or to
// standard error when there is none; it also builds and frees the linked error records. prv_printf
// does not look at verbose_level, so filtering is left to its callers.
int verbose_level = 0;
int nc_init_flags = 0;

namespace
{
nc_print_callback print_callback = nullptr;
}

void nc_callback_print(nc_print_callback callback)
{
    print_callback = callback;
}

void prv_printf(int level, const char *format, ...)
{
    char message[4096];
    va_list args;
    va_start(args, format);
    // Longer texts are cut to 4095 characters plus the terminator.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (print_callback != nullptr) {
        // The text lives on this stack frame, so a callback that keeps it must copy it.
        print_callback(level, message);
    } else {
        static const char *const names[] = {"ERROR", "WARNING", "VERBOSE", "DEBUG"};
        fprintf(stderr, "quorvel %s: %s\n", level >= 0 && level <= 3 ? names[level] : "?", message);
    }
}

struct nc_err *nc_err_new(const char *tag, const char *message)
{
    // Zeroed memory leaves next null: a new record is a list of one.
    auto *err = static_cast<nc_err *>(calloc(1, sizeof(nc_err)));
    if (err == nullptr) return nullptr;
    err->tag = tag != nullptr ? strdup(tag) : nullptr;
    err->message = message != nullptr ? strdup(message) : nullptr;
    return err;
}

void nc_err_free(struct nc_err *err)
{
    while (err != nullptr) {
        nc_err *next = err->next;
        free(err->tag);
        free(err->message);
        free(err);
        err = next;
    }
}

} // extern "C"
