// The GPIO file helpers against real files: a fake sysfs tree in a temporary directory reached
// through the library's public layer, and FIFOs and resource limits for the failure paths.
#include "zanthe/gpio-files.h"
#include "zanthe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Every path a test creates lives below this directory, and the destructor removes the tree even
// when an assertion ends the test early.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the path is known only after the call
        // and is copied from the same string.
        std::string tmpl = (fs::temp_directory_path() / "zanthe-XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        // Each directory is opened up before the iterator steps into it, so one that a test left
        // with no permissions can still be listed and emptied.
        for (auto &entry : fs::recursive_directory_iterator(path, ec))
            if (entry.is_directory())
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

void put(const fs::path &file, const std::string &bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string get(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first free descriptor number: unchanged across a call means the call closed what it opened.
int next_fd()
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
}

// Runs body in a child process (for resource limits and credentials that must not leak into the
// rest of the suite); body's return value is the child's exit status.
template <class Body> int in_child(Body body)
{
    pid_t pid = fork();
    // _exit skips the exit handlers and the stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice. A failed EXPECT inside body would not reach the parent,
    // so bodies report through their return value.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus its number, for example 137 for signal 9, which
    // the small codes returned by the bodies cannot be mistaken for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class FakeSysfs : public ::testing::Test
{
  protected:
    TempDir root;
    // Built from root, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path gpio17 = root.path / "class/gpio/gpio17";

    void SetUp() override
    {
        fs::create_directories(gpio17);
        put(gpio17 / "value", "0\n");
        put(gpio17 / "direction", "in\n");
        put(gpio17 / "edge", "none\n");
        ASSERT_EQ(zanthe_set_sysfs_root(root.path.c_str()), 0);
    }
    // Runs before root is destroyed, so the library is pointed away from the fake tree before that
    // tree is deleted.
    void TearDown() override { zanthe_set_sysfs_root("/sys"); }
};

TEST_F(FakeSysfs, public_layer_reads_and_writes_attributes_through_the_helpers)
{
    EXPECT_EQ(zanthe_is_exported(17), 1);
    EXPECT_EQ(zanthe_is_exported(18), 0);

    EXPECT_EQ(zanthe_get_value(17), 0);
    EXPECT_EQ(zanthe_set_value(17, 1), 0);
    EXPECT_EQ(get(gpio17 / "value"), "1\n");
    EXPECT_EQ(zanthe_get_value(17), 1);

    EXPECT_EQ(zanthe_set_direction(17, 1), 0);
    // gpio_write opens without O_TRUNC, so a shorter text would leave the old tail behind. The
    // three bytes of "out" exactly cover "in\n".
    EXPECT_EQ(get(gpio17 / "direction"), "out");

    EXPECT_EQ(zanthe_get_edge(17), 0);
    EXPECT_EQ(zanthe_set_edge(17, ZANTHE_EDGE_BOTH), 0);
    // The explicit length 5 keeps the zero byte in the expected string; a plain literal would end
    // at "both". Those five bytes also cover all of the old "none\n".
    EXPECT_EQ(get(gpio17 / "edge"), std::string("both\0", 5));
    EXPECT_EQ(zanthe_get_edge(17), ZANTHE_EDGE_BOTH);

    errno = 0;
    EXPECT_EQ(zanthe_get_value(18), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FakeSysfs, an_open_value_descriptor_sees_each_new_value_from_the_start)
{
    int fd = zanthe_open_value(17);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(zanthe_read_value(fd), 0);
    // put truncates and rewrites the same file, so the descriptor opened earlier refers to the new
    // content.
    put(gpio17 / "value", "1\n");
    EXPECT_EQ(zanthe_read_value(fd), 1);
    // Repeated with no change in between: without the seek to offset 0 in gpio_fd_read, this call
    // would start at end of file and get no bytes.
    EXPECT_EQ(zanthe_read_value(fd), 1);
    EXPECT_EQ(gpio_fd_close(fd), 0);
}

struct EdgeText {
    std::string text;
    int flags; // -1: no trigger of that name, errno EFAULT
};

TEST(GpioEdge, edge_attribute_texts_map_to_flags)
{
    // A row matches when the first 16 bytes read begin with a trigger name, case included. So
    // "nonexistent-and-long" counts as "none" and gives 0, while " none\n" fails on its leading
    // space and "fal" is too short for "falling".
    const EdgeText cases[] = {
        {"none\n", 0},  {"falling\n", 4},    {"rising\n", 8}, {"both", 12},
        {"both\n", 12}, {"rising\0junk", 8}, {"bogus\n", -1}, {"", -1},
        {"fal", -1},    {"Rising\n", -1},    {" none\n", -1}, {"nonexistent-and-long", 0},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        put(dir.path / "edge", c.text);
        int fd = open((dir.path / "edge").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        errno = 0;
        EXPECT_EQ(gpio_fd_get_edge(fd), c.flags);
        if (c.flags < 0) {
            EXPECT_EQ(errno, EFAULT);
        }
        close(fd);
    }
}

TEST(GpioEdge, a_short_text_does_not_match_what_an_earlier_read_left_behind)
{
    TempDir dir;
    put(dir.path / "long", "falling\n");
    put(dir.path / "short", "fal");
    int long_fd = open((dir.path / "long").c_str(), O_RDONLY | O_CLOEXEC);
    int short_fd = open((dir.path / "short").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(long_fd, 0);
    ASSERT_GE(short_fd, 0);
    // Back to back, so the second call's buffer sits where the first one's did.
    int long_flags = gpio_fd_get_edge(long_fd);
    errno = 0;
    int short_flags = gpio_fd_get_edge(short_fd);
    // Saved at once, because the assertions that follow may make calls that change errno.
    int short_errno = errno;
    EXPECT_EQ(long_flags, 4);
    EXPECT_EQ(short_flags, -1);
    EXPECT_EQ(short_errno, EFAULT);
    close(long_fd);
    close(short_fd);
}

TEST(GpioEdge, setting_writes_the_name_and_its_zero_byte_for_the_edge_bits_only)
{
    // Only bits 4 and 8 select the name: 5 & 12 is 4, "falling"; 13 & 12 is 12, "both"; 0x13 & 12
    // is 0, "none".
    const std::pair<int, std::string> cases[] = {
        {0, "none"},  {4, "falling"}, {5, "falling"}, {8, "rising"},
        {12, "both"}, {13, "both"},   {0x13, "none"},
    };
    TempDir dir;
    for (const auto &[flags, name] : cases) {
        SCOPED_TRACE(flags);
        // Emptied for each row, since opening does not truncate: after the eight bytes of
        // "falling" and its zero, the seven of "rising" would leave one old byte at the end.
        put(dir.path / "edge", "");
        int fd = gpio_fd_open(0, (dir.path / "edge").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(gpio_fd_set_edge(fd, flags), static_cast<ssize_t>(name.size() + 1));
        EXPECT_EQ(gpio_fd_close(fd), 0);
        EXPECT_EQ(get(dir.path / "edge"), name + std::string(1, '\0'));
    }
}

TEST(GpioFiles, reads_return_what_the_attribute_holds_and_reread_from_the_start)
{
    TempDir dir;
    put(dir.path / "gpio4", "1\n");
    std::string format = (dir.path / "gpio%d").string();
    char buffer[64];
    // The count of 64 is only an upper bound; transfer_all stops when read reports end of file and
    // returns the 2 bytes it has.
    EXPECT_EQ(gpio_read(4, format.c_str(), buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "1\n");

    int fd = gpio_fd_open(4, format.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(gpio_fd_read(fd, buffer, 1), 1);
    // The one-byte read before this left the offset at 1, so getting both bytes shows that each
    // read seeks back first.
    EXPECT_EQ(gpio_fd_read(fd, buffer, sizeof buffer), 2);
    EXPECT_EQ(gpio_fd_read(fd, buffer, 0), 0);
    gpio_fd_close(fd);

    errno = 0;
    EXPECT_EQ(gpio_read(5, format.c_str(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(GpioFiles, writes_put_every_byte_and_do_not_create_attributes)
{
    TempDir dir;
    put(dir.path / "gpio4", "in\n");
    std::string format = (dir.path / "gpio%d").string();
    // Success is 0 here, not the byte count that gpio_fd_write returns.
    EXPECT_EQ(gpio_write(4, format.c_str(), "out", 3), 0);
    EXPECT_EQ(get(dir.path / "gpio4"), "out");
    errno = 0;
    EXPECT_EQ(gpio_write(5, format.c_str(), "out", 3), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(dir.path / "gpio5"));
}

// Paths of exactly 254 and 255 characters: the first is the longest the helpers accept.
class PathLength : public ::testing::Test
{
  protected:
    TempDir dir;
    std::string format_of_length(size_t length)
    {
        // The format's "%d" becomes the single digit 7.
        std::string prefix = dir.path.string() + "/";
        // With a prefix of 20 characters and a length of 254, this adds 233 letters, and the digit
        // makes 254. The prefix must be shorter than length, or the unsigned subtraction wraps.
        return prefix + std::string(length - prefix.size() - 1, 'a') + "%d";
    }
    std::string path_of(const std::string &format) { return format.substr(0, format.size() - 2) + "7"; }
};

TEST_F(PathLength, a_path_of_254_characters_is_used)
{
    std::string format = format_of_length(254);
    ASSERT_EQ(path_of(format).size(), 254u);
    put(path_of(format), "1");
    char buffer[8];
    // snprintf gets a limit of 255 and returns 254, which is just below it, so format_path accepts
    // the path.
    EXPECT_EQ(gpio_check(7, format.c_str()), 1);
    EXPECT_EQ(gpio_read(7, format.c_str(), buffer, sizeof buffer), 1);
    EXPECT_EQ(gpio_write(7, format.c_str(), "0", 1), 0);
    int fd = gpio_fd_open(7, format.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    gpio_fd_close(fd);
    EXPECT_EQ(get(path_of(format)), "0");
}

TEST_F(PathLength, a_path_of_255_characters_is_refused_without_opening_anything)
{
    std::string format = format_of_length(255);
    std::string path = path_of(format);
    ASSERT_EQ(path.size(), 255u);
    put(path, "1");
    // The path cut to 254 characters names another file; no helper may answer for it instead.
    put(path.substr(0, 254), "cut");
    char buffer[8];
    // Taken before the refused calls and compared after them, so a descriptor left open by one of
    // them would shift the number.
    int first_free = next_fd();

    errno = 0;
    EXPECT_EQ(gpio_fd_open(7, format.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(gpio_read(7, format.c_str(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(gpio_write(7, format.c_str(), "0", 1), -1);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    // The answer must be -1 and not 0, because 0 would claim that the existing file is missing.
    EXPECT_EQ(gpio_check(7, format.c_str()), -1);
    EXPECT_EQ(errno, ENOMEM);

    EXPECT_EQ(get(path), "1");
    EXPECT_EQ(get(path.substr(0, 254)), "cut");
    EXPECT_EQ(next_fd(), first_free);
}

TEST(GpioCheck, tells_missing_attributes_from_unreachable_ones)
{
    TempDir dir;
    put(dir.path / "file", "x");
    fs::create_directory(dir.path / "locked");
    put(dir.path / "locked/gpio3", "0");
    // Comes after the file inside is created, since nothing can be added once the directory has no
    // permissions.
    fs::permissions(dir.path / "locked", fs::perms::none);

    EXPECT_EQ(gpio_check(3, (dir.path / "gpio%d").c_str()), 0);
    errno = 0;
    // "file" is a regular file used as a directory, so open fails with something other than ENOENT
    // and gpio_check cannot say whether the attribute exists.
    EXPECT_EQ(gpio_check(3, (dir.path / "file/gpio%d").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);

    // Root searches any directory, so the permission case runs as nobody.
    std::string locked = (dir.path / "locked/gpio%d").string();
    // mkdtemp makes the directory for its owner alone. Search permission for others lets the child
    // get as far as "locked", so the EACCES comes from there and not from the outer directory.
    fs::permissions(dir.path, fs::perms::others_exec, fs::perm_options::add);
    EXPECT_EQ(in_child([&] {
                  if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) return 10;
                  errno = 0;
                  int result = gpio_check(3, locked.c_str());
                  return result == -1 && errno == EACCES ? 0 : 1;
              }),
              0);
}

TEST(GpioFiles, a_read_that_cannot_seek_fails)
{
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    // The O_NONBLOCK added by gpio_fd_open lets this return at once; a blocking open of a FIFO for
    // reading waits for a writer.
    int fd = gpio_fd_open(0, (dir.path / "fifo").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[8];
    errno = 0;
    EXPECT_EQ(gpio_fd_read(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(gpio_fd_get_edge(fd), -1);
    // The seek's own code comes through; EFAULT is kept for text that was read but names no
    // trigger.
    EXPECT_EQ(errno, ESPIPE);
    gpio_fd_close(fd);
}

TEST(GpioFiles, a_write_to_a_full_pipe_waits_for_room_and_loses_nothing)
{
    TempDir dir;
    fs::path fifo = dir.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader must be opened first, since a non-blocking open for writing fails with ENXIO
    // while a FIFO has no reader.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int writer = gpio_fd_open(0, fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // Back to blocking mode: otherwise the drain thread's read would return -1 on an empty pipe
    // and end its loop too early.
    fcntl(reader, F_SETFL, 0);

    std::vector<char> data(256 * 1024);
    // i * 131 alone repeats every 256 bytes; the i >> 9 term changes the pattern every 512, so a
    // lost or repeated 4096-byte chunk shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 9));
    std::vector<char> received;
    std::thread drain([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = read(reader, chunk, sizeof chunk)) > 0) {
            received.insert(received.end(), chunk, chunk + n);
            usleep(200);
        }
    });
    EXPECT_EQ(gpio_fd_write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Must come before the join: the drain loop ends only when read returns 0, which needs the
    // write end closed.
    gpio_fd_close(writer);
    drain.join();
    close(reader);
    EXPECT_TRUE(received == data);
}

TEST(GpioFiles, a_file_that_stops_taking_bytes_fails_the_write_and_is_closed)
{
    TempDir dir;
    put(dir.path / "gpio1", "");
    std::string format = (dir.path / "gpio%d").string();
    // A file-size limit of 3 bytes: the first write takes 3 of 8, the next one takes nothing.
    EXPECT_EQ(in_child([&] {
                  // By default SIGXFSZ kills the process; ignored, it lets the write over the
                  // limit return EFBIG, which transfer_all does not retry.
                  signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{3, 3};
                  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
                  int first_free = next_fd();
                  errno = 0;
                  if (gpio_write(1, format.c_str(), "12345678", 8) != -1) return 1;
                  if (errno != EFBIG) return 2;
                  // Each exit code names the check that failed; 3 means that gpio_write left its
                  // descriptor open.
                  return next_fd() == first_free ? 0 : 3;
              }),
              0);
    // A failed write is not undone: the three bytes accepted before the limit stay in the file.
    EXPECT_EQ(get(dir.path / "gpio1"), "123");
}

} // namespace
