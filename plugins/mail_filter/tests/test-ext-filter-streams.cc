/* The two filter streams driven directly over the real libdovecot, as the mail server drives
   them, against the test filter service on a UNIX socket in a temporary directory. */
#include "filter-harness.h"
#include "mail-filter.h"

extern "C" {
#include "buffer.h"
#include "ioloop.h"
#include "istream-concat.h"
}

#include <gtest/gtest.h>

#include <random>

namespace
{

using harness::filter_service;
using harness::temp_dir;

// Filled by capture_error() for the whole process, so a test sees lines from earlier steps unless
// it clears them. SetUp() empties it before each test, and tests that check both streams clear it
// in between.
std::vector<std::string> error_lines;

void capture_error(const struct failure_context *, const char *format, va_list args)
{
    // t_strdup_vprintf() allocates on the data stack, whose memory goes when the frame is popped.
    // The std::string made here is a copy, so the line stays valid for the checks.
    error_lines.push_back(t_strdup_vprintf(format, args));
}

// Set up once before the first test and torn down after the last. lib_init() has to run before
// anything else from the library, and TearDown() undoes the steps in reverse, the ioloop before
// the library.
class dovecot_library : public testing::Environment
{
  public:
    void SetUp() override
    {
        lib_init();
        ioloop = io_loop_create();
        i_set_error_handler(capture_error);
        /* The server ignores SIGPIPE; a service that hangs up must give an error, not a kill. */
        signal(SIGPIPE, SIG_IGN);
        /* A stream that waits forever is a failed test, not a stuck run. */
        signal(SIGALRM, SIG_DFL);
    }
    void TearDown() override
    {
        io_loop_destroy(&ioloop);
        lib_deinit();
    }
    struct ioloop *ioloop = nullptr;
};

// The registration happens during static initialisation, before the tests are run. The framework
// takes ownership of the object, so nothing here deletes it; the variable exists only to have the
// call made.
[[maybe_unused]] const auto *const environment = testing::AddGlobalTestEnvironment(new dovecot_library);

/* Everything a stream test needs: a directory, a socket path, and a fresh error log. */
class ext_filter : public testing::Test
{
  protected:
    void SetUp() override
    {
        error_lines.clear();
        // Each test gets 30 seconds. With the default action restored for SIGALRM, the expiry
        // kills the whole process; TearDown() cancels the alarm so that it can't hit a later test.
        alarm(30);
    }
    void TearDown() override { alarm(0); }

    std::unique_ptr<filter_service> start(const std::string &mode)
    {
        // The constructor returns only once the service is listening, and throws if it isn't after
        // about a second (500 tries, 2 ms apart). A test's local pointer is destroyed before the
        // fixture's members, so the service has stopped by the time its directory is removed.
        return std::make_unique<filter_service>(socket, mode, dir / "service.log");
    }

    // Must stay above socket, whose initialiser uses it: members are initialised in the order of
    // declaration.
    temp_dir dir;
    std::string socket = (dir / "filter.sock").string();
};

struct read_outcome {
    std::string data;
    int errno_ = 0;
    std::string error;
};

/* Reads the whole stream the way a mail reader does: read, take what is there, skip it. */
read_outcome read_all(struct istream *input)
{
    read_outcome out;
    const unsigned char *data;
    size_t size;
    // A return of 0 ends the loop just as -1 does, so this suits only blocking streams, where 0
    // doesn't mean "try again later".
    while (i_stream_read_more(input, &data, &size) > 0) {
        out.data.append(reinterpret_cast<const char *>(data), size);
        i_stream_skip(input, size);
    }
    // The end of the mail and a failure both leave the loop; only stream_errno tells them apart.
    // Data read before a failure is kept, so tests can check that none was handed out.
    out.errno_ = input->stream_errno;
    if (out.errno_ != 0) out.error = i_stream_get_error(input);
    return out;
}

// Keeps failure messages short where printing both mails would take megabytes. If one string is a
// prefix of the other, the position is the shorter length: "abc" against "abcde" reports 3, "abc"
// against "abd" reports 2.
std::string first_difference(const std::string &got, const std::string &want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        i++;
    return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
           ", first difference at " + std::to_string(i);
}

read_outcome filter_read(const std::string &mail, const std::string &socket, const std::string &args)
{
    // The stream reads straight from the mail's memory without copying it, so the string must
    // outlive the stream; here the stream is destroyed before the function returns.
    struct istream *parent = i_stream_create_from_data(mail.data(), mail.size());
    struct istream *input = i_stream_create_ext_filter(parent, socket.c_str(), args.c_str());
    i_stream_unref(&parent);
    read_outcome out = read_all(input);
    i_stream_destroy(&input);
    return out;
}

struct write_outcome {
    std::string stored;
    int finish_result = 0;
    int errno_ = 0;
    std::string error;
};

/* Writes the mail in chunks, as a save does, then finishes the stream. */
write_outcome filter_write(const std::string &mail, const std::string &socket, const std::string &args)
{
    write_outcome out;
    buffer_t *buf = buffer_create_dynamic(default_pool, 1024);
    struct ostream *parent = o_stream_create_buffer(buf);
    struct ostream *output = o_stream_create_ext_filter(parent, socket.c_str(), args.c_str());
    o_stream_unref(&parent);
    for (size_t pos = 0; pos < mail.size(); pos += 7000) {
        // 50000 bytes go out as seven pieces of 7000 and one of 1000. A failed send only stops the
        // loop: the finish below still runs, and the outcome is taken from it.
        if (o_stream_send(output, mail.data() + pos, std::min<size_t>(7000, mail.size() - pos)) < 0) break;
    }
    out.finish_result = o_stream_finish(output);
    out.errno_ = output->stream_errno;
    if (out.errno_ != 0) out.error = o_stream_get_error(output);
    // Copied after a failure too, so that tests can check that nothing reached the parent. The
    // copy has to be made before buffer_free().
    out.stored.assign(static_cast<const char *>(buf->data), buf->used);
    o_stream_destroy(&output);
    buffer_free(&buf);
    return out;
}

TEST_F(ext_filter, sends_the_request_header_with_tab_escaped_arguments)
{
    auto service = start("echo");
    const std::string fixed = "VERSION\tscript\t4\t0\nnoreply\n";
    // Each space ends an argument and each argument is followed by a tab, so "-x  spam " becomes
    // "-x", "", "spam", "" with four tabs. Tab, LF, CR and byte 1 inside an argument become byte 1
    // plus a letter or digit. An octal escape takes at most three digits, so "\0011" is byte 1
    // followed by the character 1.
    const struct {
        std::string args, expected;
    } cases[] = {
        {"", fixed + "\n"},
        {"-x spam", fixed + "-x\tspam\t\n"},
        /* repeated and trailing spaces give empty arguments */
        {"-x  spam ", fixed + "-x\t\tspam\t\t\n"},
        {"a\tb c\nd", fixed + "a\001tb\tc\001nd\t\n"},
        {"cr\r \001", fixed + "cr\001r\t\0011\t\n"},
    };
    size_t conn = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::string mail = harness::make_mail(200);
        EXPECT_EQ(filter_read(mail, socket, c.args).data, mail);
        EXPECT_EQ(filter_write(mail, socket, c.args).stored, mail);
        // One connection for the read and one for the write, logged in that order because the
        // service handles them one at a time. The line is written after the close, so the client
        // can be done before it appears.
        auto conns = service->wait_connections(conn + 2);
        ASSERT_EQ(conns.size(), conn + 2);
        EXPECT_EQ(conns[conn]["header"], harness::hex(c.expected));
        EXPECT_EQ(conns[conn + 1]["header"], harness::hex(c.expected));
        conn += 2;
    }
    EXPECT_TRUE(error_lines.empty());
}

TEST_F(ext_filter, echo_passes_every_byte_both_ways)
{
    auto service = start("echo");
    // The echo service answers only after it has seen the end of the request, so even the one-byte
    // mail, a lone newline, needs the streams to end their sending side.
    for (size_t size : {1u, 8191u, 8192u, 8193u, 300000u, 1u << 20}) {
        SCOPED_TRACE(size);
        std::string mail = harness::make_mail(size);
        read_outcome r = filter_read(mail, socket, "");
        EXPECT_EQ(r.errno_, 0) << r.error;
        EXPECT_TRUE(r.data == mail);
        write_outcome w = filter_write(mail, socket, "");
        EXPECT_EQ(w.finish_result, 1) << w.error;
        EXPECT_TRUE(w.stored == mail);
    }
}

TEST_F(ext_filter, yields_the_transformed_answer)
{
    auto service = start("transform");
    std::string mail = harness::make_mail(50000);
    // The expected text comes from the base64 tool and not from the service's own encoder. If the
    // tool can't be run, the output is empty and the assertion below stops the test.
    std::string encoded = harness::run({"base64"}, mail).out;
    ASSERT_FALSE(encoded.empty());
    // The service looks at the first argument only, so "-x" after "encode" changes nothing, while
    // "-x spam" names no known operation and gets the upper-cased mail.
    EXPECT_TRUE(filter_read(mail, socket, "encode -x").data == encoded);
    EXPECT_TRUE(filter_write(mail, socket, "encode -x").stored == encoded);
    EXPECT_TRUE(filter_read(encoded, socket, "decode").data == mail);
    EXPECT_TRUE(filter_write(mail, socket, "-x spam").stored == harness::upper(mail));
}

/* A service that answers while it reads fills the socket both ways once the answer is larger
   than the socket buffers; the streams must read while they send. */
TEST_F(ext_filter, streaming_service_does_not_deadlock_on_a_large_mail)
{
    auto service = start("stream");
    std::string mail = harness::make_mail(2u << 20);
    read_outcome r = filter_read(mail, socket, "");
    EXPECT_EQ(r.errno_, 0) << r.error;
    EXPECT_TRUE(r.data == mail) << first_difference(r.data, mail);
    write_outcome w = filter_write(mail, socket, "");
    EXPECT_EQ(w.finish_result, 1) << w.error;
    EXPECT_TRUE(w.stored == mail) << first_difference(w.stored, mail);
}

TEST_F(ext_filter, an_empty_answer_is_a_failure)
{
    // In this mode the service reads the whole mail and then closes without a byte of answer, so
    // the client sees an orderly end and no socket error.
    auto service = start("fail");
    std::string mail = harness::make_mail(1000);
    read_outcome r = filter_read(mail, socket, "");
    EXPECT_EQ(r.errno_, EIO);
    EXPECT_EQ(r.data, "");
    write_outcome w = filter_write(mail, socket, "");
    EXPECT_EQ(w.finish_result, -1);
    EXPECT_EQ(w.errno_, EIO);
    EXPECT_EQ(w.error, "EOF without input");
    EXPECT_EQ(w.stored, "");
}

TEST_F(ext_filter, no_service_listening)
{
    std::string missing = (dir / "absent.sock").string();
    std::string mail = harness::make_mail(1000);

    read_outcome r = filter_read(mail, missing, "");
    EXPECT_EQ(r.errno_, EIO);
    // The input stream logs the failed connect through the error handler, with a prefix. The
    // output stream puts the same text in its own error and logs nothing, as the second half
    // checks.
    ASSERT_EQ(error_lines.size(), 1u);
    EXPECT_EQ(error_lines[0],
              "ext-filter: net_connect_unix(" + missing + ") failed: No such file or directory");

    error_lines.clear();
    write_outcome w = filter_write(mail, missing, "");
    EXPECT_EQ(w.finish_result, -1);
    EXPECT_EQ(w.errno_, EIO);
    EXPECT_EQ(w.error, "net_connect_unix(" + missing + ") failed: No such file or directory");
    EXPECT_TRUE(error_lines.empty()) << error_lines[0];
}

/* The refusal for lack of permission is only seen by an unprivileged client. */
TEST_F(ext_filter, connect_refused_for_lack_of_permission)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    auto service = start("echo");
    // Connecting needs write permission on the socket file. The service creates it open to all, so
    // the mode is narrowed once it is up.
    chmod(socket.c_str(), 0600);

    // Dropping root can't be undone, so a child does it and reports by exit code: 10 for the
    // switch, 11 for the read, 12 for the write. It leaves with _exit(), which skips the
    // destructors that would stop the service and remove the directory.
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is changed, the process may no longer change its
        // group.
        if (setgid(harness::nobody_gid) < 0 || setuid(harness::nobody_uid) < 0) _exit(10);
        std::string mail = harness::make_mail(1000);
        error_lines.clear();
        read_outcome r = filter_read(mail, socket, "");
        /* The explanation names the user and the permission missing. */
        const std::string explained = "net_connect_unix(" + socket + ") failed: Permission denied";
        auto is_explained = [&](const std::string &text) {
            return text.rfind(explained, 0) == 0 && text.find("euid=65534") != std::string::npos;
        };
        if (r.errno_ != EIO || error_lines.size() != 1 || error_lines[0].rfind("ext-filter: ", 0) != 0 ||
            !is_explained(error_lines[0].substr(strlen("ext-filter: "))))
            _exit(11);
        error_lines.clear();
        write_outcome w = filter_write(mail, socket, "");
        if (w.finish_result != -1 || w.errno_ != EIO || !is_explained(w.error) || !error_lines.empty())
            _exit(12);
        _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(service->connections().empty());
}

TEST_F(ext_filter, service_closing_early_fails_the_transfer)
{
    auto service = start("close");
    std::string mail = harness::make_mail(1u << 20);

    read_outcome r = filter_read(mail, socket, "");
    // Which of the two errors appears depends on whether the hang-up is noticed while sending or
    // while reading with part of the request still unread by the service.
    EXPECT_TRUE(r.errno_ == EPIPE || r.errno_ == ECONNRESET) << r.errno_ << " " << r.error;
    EXPECT_EQ(r.data, "");

    write_outcome w = filter_write(mail, socket, "");
    EXPECT_EQ(w.finish_result, -1);
    EXPECT_TRUE(w.errno_ == EPIPE || w.errno_ == ECONNRESET) << w.errno_ << " " << w.error;
    EXPECT_EQ(w.stored, "");
}

/* A stored mail that cannot be read to its end must not pass as a shorter filtered mail, nor
   leave the client waiting for an answer to a request that never ends. */
TEST_F(ext_filter, read_error_on_the_stored_mail_ends_the_filtering)
{
    auto service = start("echo");
    std::string head = harness::make_mail(100000);
    struct istream *parts[] = {i_stream_create_from_data(head.data(), head.size()),
                               i_stream_create_error_str(EIO, "disk went away"), nullptr};
    struct istream *parent = i_stream_create_concat(parts);
    i_stream_unref(&parts[0]);
    i_stream_unref(&parts[1]);
    struct istream *input = i_stream_create_ext_filter(parent, socket.c_str(), "");
    i_stream_unref(&parent);

    read_outcome r = read_all(input);
    EXPECT_EQ(r.errno_, EIO);
    EXPECT_NE(r.error.find("disk went away"), std::string::npos) << r.error;
    EXPECT_TRUE(input->eof);
    i_stream_destroy(&input);
}

/* Readers that ask for more than is buffered make the framework read again before they have
   consumed anything; those bytes must still be there. */
TEST_F(ext_filter, unconsumed_bytes_survive_further_reads)
{
    auto service = start("stream");
    std::string mail = harness::make_mail(400000);
    struct istream *parent = i_stream_create_from_data(mail.data(), mail.size());
    struct istream *input = i_stream_create_ext_filter(parent, socket.c_str(), "");
    i_stream_unref(&parent);

    // A fixed seed repeats the same sizes in every run. Asking for up to 20000 bytes but taking at
    // most 5000 regularly leaves bytes behind: want 12000, take 3000, and at least 9000 must
    // survive the next read.
    std::mt19937 random(7);
    std::string got;
    const unsigned char *data;
    size_t size;
    for (;;) {
        size_t want = 1 + random() % 20000;
        int ret = i_stream_read_bytes(input, &data, &size, want);
        // Near the end, fewer bytes than wanted remain and the call returns -1 with those still in
        // data. Stopping on -1 alone would lose them.
        if (ret < 0 && size == 0) break;
        size_t take = std::min<size_t>(size, 1 + random() % 5000);
        got.append(reinterpret_cast<const char *>(data), take);
        i_stream_skip(input, take);
    }
    EXPECT_EQ(input->stream_errno, 0) << i_stream_get_error(input);
    EXPECT_EQ(got.size(), mail.size());
    EXPECT_TRUE(got == mail);
    i_stream_destroy(&input);
}

TEST_F(ext_filter, approximate_size_is_the_unfiltered_size)
{
    auto service = start("transform");
    std::string mail = harness::make_mail(12345);
    const std::string args = "encode";
    struct istream *parent = i_stream_create_from_data(mail.data(), mail.size());
    struct istream *input = i_stream_create_ext_filter(parent, socket.c_str(), args.c_str());
    i_stream_unref(&parent);

    const struct stat *st;
    ASSERT_EQ(i_stream_stat(input, false, &st), 0);
    EXPECT_EQ(st->st_size, 12345);
    uoff_t size;
    EXPECT_EQ(i_stream_get_size(input, true, &size), 0) << "an exact size is not known in advance";
    // In base64, 12345 bytes become 16460 characters in 217 lines, 16677 bytes with the line ends,
    // so the size reported above is only an estimate.
    EXPECT_GT(read_all(input).data.size(), mail.size());
    i_stream_destroy(&input);
}

/* The answer must be in the parent, flushed and finished, when the finish returns: the save
   stores what the parent holds. */
TEST_F(ext_filter, finish_flushes_and_finishes_the_parent)
{
    auto service = start("transform");
    std::string mail = harness::make_mail(1u << 20);
    std::string path = (dir / "saved").string();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    struct ostream *parent = o_stream_create_fd_file(fd, 0, false);
    // Corked, the parent may hold data back. The file is read below before the parent is uncorked
    // or destroyed, so it is complete only if the finish has flushed it.
    o_stream_cork(parent);
    struct ostream *output = o_stream_create_ext_filter(parent, socket.c_str(), "");
    ASSERT_EQ(o_stream_send(output, mail.data(), mail.size()), static_cast<ssize_t>(mail.size()));
    EXPECT_EQ(o_stream_finish(output), 1) << o_stream_get_error(output);
    EXPECT_TRUE(parent->real_stream->finished);
    std::string expected = harness::upper(mail);
    EXPECT_TRUE(harness::read_file(path) == expected);

    /* A flush after the finish leaves the service alone and succeeds again. */
    EXPECT_EQ(o_stream_flush(output), 1);
    EXPECT_EQ(service->wait_connections(1).size(), 1u);
    o_stream_destroy(&output);
    o_stream_unref(&parent);
    close(fd);
}

TEST_F(ext_filter, parent_rejecting_the_answer_fails_the_finish)
{
    auto service = start("echo");
    // Writes to this device fail with ENOSPC. The send below still succeeds, since the service
    // answers only after the whole request; the parent's error first shows in the finish and must
    // carry over to the filter stream.
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    struct ostream *parent = o_stream_create_fd(fd, 0);
    struct ostream *output = o_stream_create_ext_filter(parent, socket.c_str(), "");
    std::string mail = harness::make_mail(100000);
    ASSERT_EQ(o_stream_send(output, mail.data(), mail.size()), static_cast<ssize_t>(mail.size()));
    EXPECT_EQ(o_stream_finish(output), -1);
    EXPECT_EQ(output->stream_errno, ENOSPC) << o_stream_get_error(output);
    o_stream_destroy(&output);
    o_stream_destroy(&parent);
    close(fd);
}

} // namespace
