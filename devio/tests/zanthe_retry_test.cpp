// Interrupted, would-block and empty transfers in the GPIO helpers: read and write are wrapped at
// link time and play a script of results for one chosen descriptor.
#include "zanthe/gpio-files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern "C" ssize_t __real_read(int, void *, size_t);
extern "C" ssize_t __real_write(int, const void *, size_t);

namespace
{

// One scripted step: a negative value fails with that errno; otherwise at most that many bytes
// pass through to the real call (0: the call transfers nothing).
struct Script {
    int fd = -1;
    std::deque<int> steps;
    int calls = 0;
};
Script script;

bool scripted(int fd, int &step)
{
    if (fd != script.fd || script.steps.empty()) return false;
    step = script.steps.front();
    script.steps.pop_front();
    ++script.calls;
    return true;
}

void play(int fd, std::deque<int> steps)
{
    script = Script{fd, std::move(steps), 0};
}

} // namespace

extern "C" ssize_t __wrap_read(int fd, void *buffer, size_t count)
{
    int step;
    if (!scripted(fd, step)) return __real_read(fd, buffer, count);
    if (step < 0) {
        errno = -step;
        return -1;
    }
    return step == 0 ? 0 : __real_read(fd, buffer, std::min(count, static_cast<size_t>(step)));
}

extern "C" ssize_t __wrap_write(int fd, const void *data, size_t count)
{
    int step;
    if (!scripted(fd, step)) return __real_write(fd, data, count);
    if (step < 0) {
        errno = -step;
        return -1;
    }
    return step == 0 ? 0 : __real_write(fd, data, std::min(count, static_cast<size_t>(step)));
}

namespace
{

struct TempFile {
    std::string path = "/tmp/zanthe-retry-XXXXXX";
    int fd;
    TempFile(const std::string &content)
    {
        fd = mkstemp(path.data());
        EXPECT_EQ(__real_write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    ~TempFile()
    {
        close(fd);
        unlink(path.c_str());
    }
    std::string content() const
    {
        char buffer[64];
        ssize_t n = pread(fd, buffer, sizeof buffer, 0);
        return std::string(buffer, n > 0 ? n : 0);
    }
};

TEST(GpioRetry, reads_ride_out_interrupts_and_would_block_until_the_count_or_the_end)
{
    TempFile file("rising\n");
    char buffer[16] = {};
    play(file.fd, {-EINTR, 2, -EAGAIN, -EWOULDBLOCK, 3, -EINTR});
    EXPECT_EQ(gpio_fd_read(file.fd, buffer, sizeof buffer), 7);
    EXPECT_EQ(std::string(buffer, 7), "rising\n");
    EXPECT_EQ(script.calls, 6);

    play(file.fd, {-EINTR, -EAGAIN});
    EXPECT_EQ(gpio_fd_get_edge(file.fd), 8);
}

TEST(GpioRetry, a_read_error_other_than_a_retry_fails)
{
    TempFile file("1\n");
    char buffer[4];
    play(file.fd, {-EINTR, -EIO});
    errno = 0;
    EXPECT_EQ(gpio_fd_read(file.fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
}

TEST(GpioRetry, writes_ride_out_interrupts_and_stop_when_nothing_is_taken)
{
    TempFile file("");
    play(file.fd, {-EINTR, 3, -EAGAIN, 2});
    EXPECT_EQ(gpio_fd_write(file.fd, "falling", 7), 7);
    EXPECT_EQ(file.content(), "falling");

    TempFile stuck("");
    play(stuck.fd, {2, 0});
    EXPECT_EQ(gpio_fd_write(stuck.fd, "falling", 7), 2);
    EXPECT_EQ(script.calls, 2);

    play(stuck.fd, {-ENOSPC});
    errno = 0;
    EXPECT_EQ(gpio_fd_set_edge(stuck.fd, 8), -1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(GpioRetry, an_attribute_write_cut_short_fails_as_an_io_error_and_closes_the_file)
{
    TempFile file("");
    // The helper opens its own descriptor: it gets the lowest free number, known beforehand.
    int expected_fd = open("/dev/null", O_RDONLY);
    close(expected_fd);
    // The temporary name has no conversion and no '%', so it serves as its own format.
    play(expected_fd, {-EINTR, 1, 0});
    errno = 0;
    EXPECT_EQ(gpio_write(0, file.path.c_str(), "out", 3), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(script.calls, 3);
    EXPECT_EQ(fcntl(expected_fd, F_GETFD), -1);
    EXPECT_EQ(file.content(), "o");
}

} // namespace
