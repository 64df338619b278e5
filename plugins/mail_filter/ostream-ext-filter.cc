/* Filter output stream: what is written to it goes to the external filter service, and the
   service's answer goes to the parent stream (the mail being saved). The answer is passed on
   as it arrives, and the rest of it when the stream is finished. */
#include "mail-filter.h"

#include <sys/socket.h>
#include <unistd.h>

namespace
{

struct mail_filter_ostream {
    struct ostream_private ostream;

    int fd;
    struct istream *answer;
    struct ostream *request;
    bool finished; /* the whole answer has reached the parent */
};

mail_filter_ostream *filter_ostream(struct ostream_private *stream)
{
    return reinterpret_cast<mail_filter_ostream *>(stream);
}

void filter_close_connection(mail_filter_ostream *mstream)
{
    ext_filter_close_connection(&mstream->fd, &mstream->answer, &mstream->request);
}

void o_stream_mail_filter_close(struct iostream_private *stream, bool close_parent)
{
    auto *mstream = reinterpret_cast<mail_filter_ostream *>(stream);

    filter_close_connection(mstream);
    if (close_parent) o_stream_close(mstream->ostream.parent);
}

void request_failed(mail_filter_ostream *mstream)
{
    io_stream_set_error(&mstream->ostream.iostream, "%s", o_stream_get_error(mstream->request));
    mstream->ostream.ostream.stream_errno = mstream->request->stream_errno;
}

/* Writes what the service has answered so far to the parent. Returns -1 on failure, 1 when
   bytes moved, 0 when none were waiting. */
int filter_pass_answer(mail_filter_ostream *mstream)
{
    struct ostream_private *stream = &mstream->ostream;
    const unsigned char *data;
    size_t size;
    int ret, moved = 0;

    while ((ret = i_stream_read_more(mstream->answer, &data, &size)) > 0) {
        if (o_stream_send(stream->parent, data, size) != static_cast<ssize_t>(size)) {
            o_stream_copy_error_from_parent(stream);
            return -1;
        }
        i_stream_skip(mstream->answer, size);
        moved = 1;
    }
    if (ret < 0 && mstream->answer->stream_errno != 0) {
        io_stream_set_error(&stream->iostream, "%s", i_stream_get_error(mstream->answer));
        stream->ostream.stream_errno = mstream->answer->stream_errno;
        return -1;
    }
    return moved;
}

/* Waits for the socket while the request has bytes to send, passing the answer on meanwhile. */
int filter_wait_for_request(mail_filter_ostream *mstream)
{
    int moved = filter_pass_answer(mstream);
    if (moved < 0) return -1;
    if (moved == 0) ext_filter_wait(mstream->fd, !mstream->answer->eof, true);
    return 0;
}

/* Sends all of the request to the service, passing its answer on while the socket is full.
   Returns -1 on failure (the error is the stream's), otherwise 0. */
int filter_flush_request(mail_filter_ostream *mstream)
{
    int ret;
    while ((ret = o_stream_flush(mstream->request)) == 0) {
        if (filter_wait_for_request(mstream) < 0) return -1;
    }
    if (ret < 0) {
        request_failed(mstream);
        return -1;
    }
    return 0;
}

ssize_t o_stream_mail_filter_sendv(struct ostream_private *stream, const struct const_iovec *iov,
                                   unsigned int iov_count)
{
    mail_filter_ostream *mstream = filter_ostream(stream);
    ssize_t total = 0;

    if (mstream->request == nullptr) {
        stream->ostream.stream_errno = EIO;
        return -1;
    }
    for (unsigned int i = 0; i < iov_count; i++) {
        auto *data = static_cast<const unsigned char *>(iov[i].iov_base);
        size_t left = iov[i].iov_len;
        while (left > 0) {
            ssize_t ret = o_stream_send(mstream->request, data, left);
            if (ret < 0) {
                request_failed(mstream);
                return -1;
            }
            data += ret;
            left -= static_cast<size_t>(ret);
            if (left > 0 && filter_wait_for_request(mstream) < 0) return -1;
        }
        total += static_cast<ssize_t>(iov[i].iov_len);
    }
    /* Every write leaves the request empty, so its buffer never grows past one write. */
    if (filter_flush_request(mstream) < 0) return -1;
    stream->ostream.offset += static_cast<uoff_t>(total);
    return total;
}

int o_stream_mail_filter_finish(mail_filter_ostream *mstream)
{
    struct ostream_private *stream = &mstream->ostream;

    if (mstream->finished) return o_stream_flush_parent(stream);
    if (mstream->request == nullptr) {
        stream->ostream.stream_errno = EIO;
        return -1;
    }
    if (filter_flush_request(mstream) < 0) return -1;
    o_stream_destroy(&mstream->request);
    if (shutdown(mstream->fd, SHUT_WR) < 0) i_error("ext-filter: shutdown() failed: %m");

    while (!mstream->answer->eof) {
        int moved = filter_pass_answer(mstream);
        if (moved < 0) return -1;
        if (moved == 0 && !mstream->answer->eof) ext_filter_wait(mstream->fd, true, false);
    }
    if (mstream->answer->v_offset == 0) {
        io_stream_set_error(&stream->iostream, "EOF without input");
        stream->ostream.stream_errno = EIO;
        return -1;
    }
    mstream->finished = true;
    /* The parent is finished with us: a save whose answer is still in the parent's buffer
       would otherwise be stored cut short. */
    return o_stream_flush_parent(stream);
}

int o_stream_mail_filter_flush(struct ostream_private *stream)
{
    if (!stream->finished) return o_stream_flush_parent(stream);
    return o_stream_mail_filter_finish(filter_ostream(stream));
}

} // namespace

struct ostream *o_stream_create_ext_filter(struct ostream *output, const char *socket_path, const char *args)
{
    auto *mstream = i_new(mail_filter_ostream, 1);
    const char *error = nullptr;
    int error_errno = 0;

    mstream->fd = -1;
    mstream->ostream.iostream.close = o_stream_mail_filter_close;
    mstream->ostream.sendv = o_stream_mail_filter_sendv;
    mstream->ostream.flush = o_stream_mail_filter_flush;

    string_t *header = ext_filter_request_header(args);
    int fd = net_connect_unix_with_retries(socket_path, EXT_FILTER_CONNECT_MSECS);
    if (fd == -1) {
        error = errno == EACCES ? eacces_error_get("net_connect_unix", socket_path)
                                : t_strdup_printf("net_connect_unix(%s) failed: %m", socket_path);
    } else {
        mstream->fd = fd;
        mstream->answer = i_stream_create_fd(fd, 8192);
        mstream->request = o_stream_create_fd(fd, 0);
        o_stream_set_no_error_handling(mstream->request, true);
        ssize_t ret = o_stream_send(mstream->request, str_data(header), str_len(header));
        if (ret < 0) {
            error = o_stream_get_error(mstream->request);
            error_errno = mstream->request->stream_errno;
        } else if (static_cast<size_t>(ret) != str_len(header)) {
            error =
                t_strdup_printf("write(%s): Wrote only %u of %u bytes", socket_path,
                                static_cast<unsigned int>(ret), static_cast<unsigned int>(str_len(header)));
            error_errno = ENOBUFS;
        }
    }

    struct ostream *stream = o_stream_create(&mstream->ostream, output, mstream->fd);
    if (error != nullptr) {
        io_stream_set_error(&mstream->ostream.iostream, "%s", error);
        /* Without a connection the first write or the finish fails with EIO. */
        if (error_errno != 0) stream->stream_errno = error_errno;
    }
    return stream;
}
