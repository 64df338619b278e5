/* Filter input stream: reading it sends the parent stream (the stored mail) to the external
   filter service and yields the service's answer. One connection per stream; the answer is
   read while the mail is still being sent. */
#include "mail-filter.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace
{

struct mail_filter_istream {
    struct istream_private istream;

    int fd;
    struct istream *answer;
    struct ostream *request; /* until the whole parent has been sent */
};

mail_filter_istream *filter_istream(struct istream_private *stream)
{
    return reinterpret_cast<mail_filter_istream *>(stream);
}

void filter_close_connection(mail_filter_istream *mstream)
{
    ext_filter_close_connection(&mstream->fd, &mstream->answer, &mstream->request);
}

void i_stream_mail_filter_close(struct iostream_private *stream, bool close_parent)
{
    auto *mstream = reinterpret_cast<mail_filter_istream *>(stream);

    filter_close_connection(mstream);
    if (close_parent) i_stream_close(mstream->istream.parent);
}

void filter_connect(mail_filter_istream *mstream, const char *socket_path, const char *args)
{
    int fd = net_connect_unix_with_retries(socket_path, EXT_FILTER_CONNECT_MSECS);
    if (fd == -1) {
        if (errno == EACCES)
            i_error("ext-filter: %s", eacces_error_get("net_connect_unix", socket_path));
        else
            i_error("ext-filter: net_connect_unix(%s) failed: %m", socket_path);
        return;
    }
    mstream->fd = fd;
    mstream->answer = i_stream_create_fd(fd, mstream->istream.max_buffer_size);
    mstream->request = o_stream_create_fd(fd, 0);
    /* Errors are handled from the results; a request dropped half-sent must not panic. */
    o_stream_set_no_error_handling(mstream->request, true);

    string_t *header = ext_filter_request_header(args);
    if (o_stream_send(mstream->request, str_data(header), str_len(header)) !=
        static_cast<ssize_t>(str_len(header))) {
        i_error("ext-filter: write(%s) failed: %s", socket_path, o_stream_get_error(mstream->request));
        filter_close_connection(mstream);
    }
}

/* End of the answer or a failure; errno is already set for a failure. */
ssize_t filter_read_end(mail_filter_istream *mstream)
{
    struct istream *stream = &mstream->istream.istream;

    stream->eof = true;
    if (stream->stream_errno == 0 && (mstream->answer == nullptr || mstream->answer->v_offset == 0)) {
        /* The service sent nothing back: that is how it reports a failure. */
        stream->stream_errno = EIO;
    }
    return -1;
}

int request_failed(mail_filter_istream *mstream)
{
    struct istream_private *stream = &mstream->istream;

    io_stream_set_error(&stream->iostream, "write(%s) failed: %s", o_stream_get_name(mstream->request),
                        o_stream_get_error(mstream->request));
    stream->istream.stream_errno = mstream->request->stream_errno;
    filter_close_connection(mstream);
    return -1;
}

/* Pumps the parent into the request. Returns -1 on failure, else 0; *want_write is set when
   the socket is full. */
int filter_send_mail(mail_filter_istream *mstream, bool *want_write)
{
    struct istream_private *stream = &mstream->istream;

    switch (o_stream_send_istream(mstream->request, stream->parent)) {
    case OSTREAM_SEND_ISTREAM_RESULT_FINISHED:
        /* All of the parent is in the request, but not necessarily out of its buffer yet: shut
           down only once the last byte is on its way, or the service gets a cut mail. */
        switch (o_stream_flush(mstream->request)) {
        case 0:
            *want_write = true;
            return 0;
        case -1:
            return request_failed(mstream);
        }
        o_stream_destroy(&mstream->request);
        if (shutdown(mstream->fd, SHUT_WR) < 0) i_error("ext-filter: shutdown() failed: %m");
        return 0;
    case OSTREAM_SEND_ISTREAM_RESULT_WAIT_INPUT:
        return 0;
    case OSTREAM_SEND_ISTREAM_RESULT_WAIT_OUTPUT:
        *want_write = true;
        return 0;
    case OSTREAM_SEND_ISTREAM_RESULT_ERROR_INPUT:
        /* The stored mail cannot be read: passing on a filtered prefix as the whole mail would be
           silent corruption, and waiting for the service (which waits for the rest) would hang. */
        io_stream_set_error(&stream->iostream, "read(%s) failed: %s", i_stream_get_name(stream->parent),
                            i_stream_get_error(stream->parent));
        stream->istream.stream_errno = stream->parent->stream_errno;
        filter_close_connection(mstream);
        return -1;
    case OSTREAM_SEND_ISTREAM_RESULT_ERROR_OUTPUT:
        return request_failed(mstream);
    }
    i_unreached();
}

/* Moves what the service has answered into this stream's own buffer. The answer is copied
   rather than lent, so bytes the reader has not consumed yet survive the next read and the
   framework's snapshots stay valid. Returns the count of new bytes, 0 for none yet, -1 at the
   end of the answer or on failure, -2 when the buffer is full. */
ssize_t filter_read_answer(mail_filter_istream *mstream)
{
    struct istream_private *stream = &mstream->istream;
    const unsigned char *data;
    size_t size, avail;

    int ret = i_stream_read_more(mstream->answer, &data, &size);
    if (ret == 0) return 0;
    if (ret < 0) {
        if (mstream->answer->stream_errno != 0) {
            io_stream_set_error(&stream->iostream, "%s", i_stream_get_error(mstream->answer));
            stream->istream.stream_errno = mstream->answer->stream_errno;
        }
        return filter_read_end(mstream);
    }
    if (!i_stream_try_alloc(stream, size, &avail)) return -2;
    size = std::min(size, avail);
    memcpy(stream->w_buffer + stream->pos, data, size);
    stream->pos += size;
    i_stream_skip(mstream->answer, size);
    return static_cast<ssize_t>(size);
}

ssize_t i_stream_mail_filter_read(struct istream_private *stream)
{
    mail_filter_istream *mstream = filter_istream(stream);

    if (mstream->answer == nullptr) {
        stream->istream.stream_errno = EIO;
        return -1;
    }
    for (;;) {
        bool want_write = false;
        if (mstream->request != nullptr && filter_send_mail(mstream, &want_write) < 0)
            return filter_read_end(mstream);
        ssize_t ret = filter_read_answer(mstream);
        if (ret != 0) return ret;
        if (!stream->istream.blocking) return 0;
        ext_filter_wait(mstream->fd, true, want_write);
    }
}

int i_stream_mail_filter_stat(struct istream_private *stream, bool exact)
{
    const struct stat *st;

    if (i_stream_stat(stream->parent, exact, &st) < 0) {
        stream->istream.stream_errno = stream->parent->stream_errno;
        return -1;
    }
    stream->statbuf = *st;
    /* The unfiltered size is only an estimate of the answer's; never pass it off as exact. */
    if (exact) stream->statbuf.st_size = -1;
    return 0;
}

} // namespace

struct istream *i_stream_create_ext_filter(struct istream *input, const char *socket_path, const char *args)
{
    auto *mstream = i_new(mail_filter_istream, 1);
    mstream->fd = -1;
    mstream->istream.iostream.close = i_stream_mail_filter_close;
    mstream->istream.max_buffer_size = i_stream_get_max_buffer_size(input);
    mstream->istream.read = i_stream_mail_filter_read;
    mstream->istream.stat = i_stream_mail_filter_stat;

    mstream->istream.istream.readable_fd = false;
    mstream->istream.istream.blocking = input->blocking;
    mstream->istream.istream.seekable = false;

    filter_connect(mstream, socket_path, args);
    return i_stream_create(&mstream->istream, input, mstream->fd, static_cast<istream_create_flag>(0));
}
