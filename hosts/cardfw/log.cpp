/* sc_do_log and the hex dump: lines are formatted once and handed to the context's sink,
 * or written to stderr when no sink is set. */
#include <cstdarg>
#include <cstdio>

#include "internal.h"

extern "C" void sc_do_log(sc_context_t *ctx, int level, const char *file, int line, const char *func,
                          const char *format, ...)
{
    if (ctx == nullptr || level > ctx->debug) return;
    char message[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    if (ctx->sink != nullptr)
        ctx->sink(ctx->sink_opaque, level, file, line, func, message);
    else
        fprintf(stderr, "cardfw %s:%d:%s: %s", file, line, func, message);
}

extern "C" const char *sc_dump_hex(const u8 *data, size_t len)
{
    // Long enough for a remote APDU buffer; longer input is cut with a marker.
    static thread_local char text[3 * 1100 + 8];
    static const char digits[] = "0123456789ABCDEF";
    size_t pos = 0;
    for (size_t i = 0; data != nullptr && i < len; i++) {
        if (pos + 4 >= sizeof text - 4) {
            text[pos++] = '.';
            text[pos++] = '.';
            text[pos++] = '.';
            break;
        }
        if (i > 0) text[pos++] = ' ';
        text[pos++] = digits[data[i] >> 4];
        text[pos++] = digits[data[i] & 0x0F];
    }
    text[pos] = '\0';
    return text;
}
