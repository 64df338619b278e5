/* What the units of the mail_filter plug-in share: the two filter-stream constructors and the
   bits of the filter-service protocol that both streams speak. libdovecot's headers are C and
   use GNU typeof, so they are included with C linkage and built in the GNU C++ dialect. */
#ifndef MAIL_FILTER_H
#define MAIL_FILTER_H

extern "C" {
#include "lib.h"
#include "str.h"
#include "strescape.h"
#include "net.h"
#include "eacces-error.h"
#include "istream-private.h"
#include "ostream-private.h"
}

#include <poll.h>
#include <unistd.h>

/* The input stream yields the service's answer to its parent (the stored mail). */
struct istream *i_stream_create_ext_filter(struct istream *input, const char *socket_path, const char *args);
/* What is written to the output stream goes to the service; finishing it writes the
   service's answer to the parent (the mail being saved). */
struct ostream *o_stream_create_ext_filter(struct ostream *output, const char *socket_path, const char *args);

/* The service waits this long for a connection to be accepted before giving up. */
constexpr unsigned int EXT_FILTER_CONNECT_MSECS = 1000;

/* The request header: a fixed part, then each argument tab-escaped and ended by a TAB, then
   LF. Arguments are the argument text split at single spaces, so repeated spaces give empty
   arguments. Allocated from the data stack. */
static inline string_t *ext_filter_request_header(const char *args)
{
    string_t *str = t_str_new(256);
    str_append(str, "VERSION\tscript\t4\t0\n"
                    "noreply\n");
    for (const char *const *argv = t_strsplit(args, " "); *argv != nullptr; argv++) {
        str_append_tabescaped(str, *argv);
        str_append_c(str, '\t');
    }
    str_append_c(str, '\n');
    return str;
}

/* Waits until the socket can be read, or written when the request still has bytes to send.
   The socket stays non-blocking so that the answer is read while the mail is being sent: a
   service that answers as it reads would otherwise block both sides once the socket buffers
   are full. */
static inline void ext_filter_wait(int fd, bool want_read, bool want_write)
{
    struct pollfd pfd = {fd, static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0};
    while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
}

/* Ends a stream's connection to the service: the answer and request streams and the socket.
   Each is cleared, so calling it again, as closing after a failure does, is harmless. */
static inline void ext_filter_close_connection(int *fd, struct istream **answer, struct ostream **request)
{
    if (*answer != nullptr) i_stream_destroy(answer);
    if (*request != nullptr) o_stream_destroy(request);
    if (*fd != -1) {
        if (close(*fd) < 0) i_error("ext-filter: close() failed: %m");
        *fd = -1;
    }
}

#endif
