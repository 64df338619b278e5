/* Fuzz target: the filter service's answer, as bytes arriving on the service's end of the
   socket, read through the filter input stream and written through the filter output stream
   over the real libdovecot. The service end lives in this process: a listening UNIX socket
   whose connection is accepted right after the stream has connected.

   Input: a flags byte (bit 0: the service closes its end altogether instead of only ending
   its answer; bits 1-2: the size of the mail sent as the request), the size of the pieces
   the answer arrives in, how many bytes the reader takes at a time (0: all it is given),
   then the answer. Every byte of the answer arrives exactly once and in order: a transfer
   that succeeds yields the whole answer, one that fails yields a prefix of it, and an empty
   answer fails. */
#include "mail-filter.h"

extern "C" {
#include "buffer.h"
#include "ioloop.h"
}

#include "testkit/fuzz_check.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace
{

std::string socket_path;
int listen_fd = -1;
struct ioloop *main_loop;

constexpr size_t max_answer = 32768; /* stays within the socket buffer the service writes into */

void discard_error(const struct failure_context *, const char *, va_list) {}

void remove_socket()
{
    unlink(socket_path.c_str());
    rmdir(socket_path.substr(0, socket_path.rfind('/')).c_str());
}

struct Feed {
    int fd;
    const uint8_t *answer;
    size_t size;
    size_t chunk;
    bool close_all;
    size_t pos = 0;
    bool ended = false;

    /* Sends the next piece of the answer, or ends the answer once all of it is out. */
    void step()
    {
        if (ended) return;
        if (pos < size) {
            size_t n = std::min(chunk, size - pos);
            ssize_t sent = send(fd, answer + pos, n, MSG_DONTWAIT | MSG_NOSIGNAL);
            /* Full: the reader takes some before the next piece. */
            if (sent < 0 && errno == EAGAIN) return;
            FUZZ_CHECK(sent > 0);
            pos += static_cast<size_t>(sent);
            return;
        }
        ended = true;
        if (close_all) {
            close(fd);
            fd = -1;
        } else {
            shutdown(fd, SHUT_WR);
        }
    }
    ~Feed()
    {
        if (fd != -1) close(fd);
    }
};

int accept_service_end()
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(fd != -1);
    return fd;
}

void check_transfer(const std::string &got, const uint8_t *answer, size_t size, int stream_errno)
{
    FUZZ_CHECK(got.size() <= size);
    FUZZ_CHECK(got.empty() || memcmp(got.data(), answer, got.size()) == 0);
    if (stream_errno == 0) FUZZ_CHECK(size > 0 && got.size() == size);
    if (size == 0) FUZZ_CHECK(stream_errno != 0);
}

void read_through_istream(const std::string &mail, const uint8_t *answer, size_t size, size_t chunk, size_t take,
                          bool close_all)
{
    struct istream *parent = i_stream_create_from_data(mail.data(), mail.size());
    /* Non-blocking, so that the reader sees the answer piece by piece as it arrives. */
    parent->blocking = false;
    struct istream *input = i_stream_create_ext_filter(parent, socket_path.c_str(), "fuzz -x");
    i_stream_unref(&parent);
    Feed feed{accept_service_end(), answer, size, chunk, close_all};

    std::string got;
    for (unsigned int idle = 0;;) {
        feed.step();
        const unsigned char *data;
        size_t avail;
        int ret = i_stream_read_more(input, &data, &avail);
        if (ret > 0) {
            size_t n = take == 0 ? avail : std::min(take, avail);
            got.append(reinterpret_cast<const char *>(data), n);
            i_stream_skip(input, n);
            idle = 0;
        } else if (ret == -1) {
            break;
        } else {
            FUZZ_CHECK(ret == 0);
            /* Once the answer has ended, the end must come without more input. */
            if (feed.ended) FUZZ_CHECK(++idle < 1000);
        }
    }
    check_transfer(got, answer, size, input->stream_errno);
    i_stream_destroy(&input);
}

void write_through_ostream(const std::string &mail, const uint8_t *answer, size_t size, size_t chunk,
                           bool close_all)
{
    buffer_t *stored = buffer_create_dynamic(default_pool, 1024);
    struct ostream *parent = o_stream_create_buffer(stored);
    struct ostream *output = o_stream_create_ext_filter(parent, socket_path.c_str(), "fuzz -x");
    o_stream_unref(&parent);
    /* This stream reads the answer only at its finish: larger pieces keep the many small
       ones from filling the socket before that. */
    Feed feed{accept_service_end(), answer, size, std::max<size_t>(chunk, 4096), close_all};

    /* The mail goes out in pieces while the answer arrives; the rest of the answer comes
       before the finish, which reads it to its end. */
    bool failed = false;
    for (size_t pos = 0; pos < mail.size() && !failed; pos += 700) {
        failed = o_stream_send(output, mail.data() + pos, std::min<size_t>(700, mail.size() - pos)) < 0;
        feed.step();
    }
    for (unsigned int steps = 0; !feed.ended; ++steps) {
        FUZZ_CHECK(steps < 100);
        feed.step();
    }
    int finished = failed ? -1 : o_stream_finish(output);
    std::string got(static_cast<const char *>(stored->data), stored->used);
    FUZZ_CHECK(finished == 1 || output->stream_errno != 0);
    check_transfer(got, answer, size, finished == 1 ? 0 : output->stream_errno);
    o_stream_destroy(&output);
    buffer_free(&stored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    lib_init();
    main_loop = io_loop_create();
    i_set_error_handler(discard_error);
    signal(SIGPIPE, SIG_IGN);

    char dir[] = "/tmp/fuzz-filter-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    socket_path = std::string(dir) + "/filter.sock";
    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    FUZZ_CHECK(socket_path.size() < sizeof addr.sun_path);
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    FUZZ_CHECK(bind(listen_fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0);
    FUZZ_CHECK(listen(listen_fd, 4) == 0);
    atexit(remove_socket);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) return 0;
    const bool close_all = (data[0] & 1) != 0;
    static const size_t mail_sizes[] = {0, 90, 2000, 9000};
    const size_t chunk = static_cast<size_t>(data[1]) * 64 + 1;
    const size_t take = data[2];
    const uint8_t *answer = data + 3;
    const size_t answer_size = std::min(size - 3, max_answer);

    std::string mail = "From: a@example.org\nSubject: fuzz\n\n";
    mail.resize(std::max(mail.size(), mail_sizes[(data[0] >> 1) & 3]), 'x');
    if (mail_sizes[(data[0] >> 1) & 3] == 0) mail.clear();

    /* One data-stack frame per mail, as the server has around each command. */
    T_BEGIN {
        read_through_istream(mail, answer, answer_size, chunk, take, close_all);
        write_through_ostream(mail, answer, answer_size, chunk, close_all);
    }
    T_END;
    return 0;
}
