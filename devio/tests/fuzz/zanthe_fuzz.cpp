// GPIO attribute texts from the input, written into real files under a directory of the
// target's own that the library's sysfs root points at, then read back through the public layer
// and the file helpers. Each answer must be what the text says (the digit of the value, the edge
// name it begins with, the bytes themselves) or -1 with the errno the helpers promise; every
// buffer handed to a helper has exactly the size passed, so a read past it is caught.
#include "zanthe-internal.h"
#include "zanthe.h"

#include "testkit/fuzz_check.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string root; // fixed length (mkdtemp), so path lengths are the same on every run

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string text()
    {
        size_t n = byte();
        n = n < size - at ? n : size - at;
        std::string s(reinterpret_cast<const char *>(data + at), n);
        at += n;
        return s;
    }
};

const int gpios[] = {0, 7, 17, 123, 4095, 2147483647, -1, -2147483647 - 1};

std::string gpio_dir(int gpio)
{
    return root + "/class/gpio/gpio" + std::to_string(gpio);
}

void put_file(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    close(fd);
}

std::string file_text(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<size_t>(n));
    close(fd);
    return out;
}

// The value attribute holds "0" or "1"; the public layer looks at its first byte only.
int expected_value(const std::string &text)
{
    return !text.empty() && (text[0] == '0' || text[0] == '1') ? text[0] - '0' : -1;
}

// The first name, in the table's order, that the first 16 bytes begin with.
int expected_edge(const std::string &text)
{
    std::string head = text.substr(0, 16);
    const struct {
        const char *name;
        int flags;
    } names[] = {{"none", 0}, {"falling", 4}, {"rising", 8}, {"both", 12}};
    for (const auto &row : names)
        if (head.compare(0, strlen(row.name), row.name) == 0) return row.flags;
    return -1;
}

const char *edge_name(int flags)
{
    switch (flags & ZANTHE_EDGE_BOTH) {
    case 0:
        return "none";
    case ZANTHE_EDGE_FALLING:
        return "falling";
    case ZANTHE_EDGE_RISING:
        return "rising";
    default:
        return "both";
    }
}

void check_value(int gpio, const std::string &text)
{
    std::string path = gpio_dir(gpio) + "/value";
    put_file(path, text);
    int want = expected_value(text);
    errno = 0;
    int got = zanthe_get_value(gpio);
    FUZZ_CHECK(got == want);
    if (want < 0) FUZZ_CHECK(errno == EINVAL);

    // A poll loop's descriptor reads the attribute afresh each time.
    int fd = zanthe_open_value(gpio);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(zanthe_read_value(fd) == want);
    FUZZ_CHECK(zanthe_read_value(fd) == want);
    close(fd);
}

void check_read(int gpio, const std::string &text, size_t count)
{
    std::string format = root + "/class/gpio/gpio%d/value";
    put_file(gpio_dir(gpio) + "/value", text);
    std::unique_ptr<char[]> buffer(count ? new char[count] : nullptr);
    ssize_t n = gpio_read(gpio, format.c_str(), buffer.get(), count);
    size_t want = text.size() < count ? text.size() : count;
    FUZZ_CHECK(n == static_cast<ssize_t>(want));
    FUZZ_CHECK(want == 0 || memcmp(buffer.get(), text.data(), want) == 0);
}

void check_edge(int gpio, const std::string &text, int flags)
{
    std::string path = gpio_dir(gpio) + "/edge";
    put_file(path, text);
    int want = expected_edge(text);
    errno = 0;
    int got = zanthe_get_edge(gpio);
    FUZZ_CHECK(got == want);
    if (want < 0) FUZZ_CHECK(errno == EFAULT);

    // What the library writes is the name with its zero byte, and it reads back as written.
    put_file(path, "");
    FUZZ_CHECK(zanthe_set_edge(gpio, flags) == 0);
    std::string written = file_text(path);
    FUZZ_CHECK(written == std::string(edge_name(flags)) + '\0');
    FUZZ_CHECK(zanthe_get_edge(gpio) == (flags & ZANTHE_EDGE_BOTH));
}

void check_write(int gpio, const std::string &data, bool output)
{
    std::string format = root + "/class/gpio/gpio%d/direction";
    std::string path = gpio_dir(gpio) + "/direction";
    put_file(path, "");
    // An exact-size copy: the helper must take no byte beyond count.
    std::unique_ptr<char[]> copy(new char[data.size() + 1]);
    memcpy(copy.get(), data.data(), data.size());
    FUZZ_CHECK(gpio_write(gpio, format.c_str(), copy.get(), data.size()) == 0);
    FUZZ_CHECK(file_text(path) == data);
    put_file(path, "");
    FUZZ_CHECK(zanthe_set_direction(gpio, output) == 0);
    FUZZ_CHECK(file_text(path) == (output ? "out" : "in"));
}

// A format padded to a length from the input: up to 254 characters the helpers try the file
// (which is not there), past that they refuse with ENOMEM and open nothing.
void check_path_limit(int gpio, size_t pad)
{
    std::string format = root + "/" + std::string(pad, 'p') + "%d";
    size_t length = root.size() + 1 + pad + std::to_string(gpio).size();
    bool fits = length <= 254;
    char buffer[8];
    errno = 0;
    FUZZ_CHECK(gpio_read(gpio, format.c_str(), buffer, sizeof buffer) == -1);
    FUZZ_CHECK(errno == (fits ? ENOENT : ENOMEM));
    errno = 0;
    FUZZ_CHECK(gpio_fd_open(gpio, format.c_str(), O_RDONLY) == -1);
    FUZZ_CHECK(errno == (fits ? ENOENT : ENOMEM));
    errno = 0;
    FUZZ_CHECK(gpio_write(gpio, format.c_str(), "1", 1) == -1);
    FUZZ_CHECK(errno == (fits ? ENOENT : ENOMEM));
    FUZZ_CHECK(gpio_check(gpio, format.c_str()) == (fits ? 0 : -1));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char templ[] = "/tmp/zanthe-fuzz-XXXXXX";
    if (!mkdtemp(templ)) {
        perror("mkdtemp");
        abort();
    }
    root = templ;
    mkdir((root + "/class").c_str(), 0755);
    mkdir((root + "/class/gpio").c_str(), 0755);
    for (int gpio : gpios) {
        mkdir(gpio_dir(gpio).c_str(), 0755);
        put_file(gpio_dir(gpio) + "/value", "0\n");
    }
    if (zanthe_set_sysfs_root(root.c_str()) != 0) abort();
    // The directory goes with the process.
    atexit([] { std::system(("rm -rf " + root).c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (root.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    Reader in{data, size};
    int gpio = gpios[in.byte() % (sizeof gpios / sizeof gpios[0])];
    uint8_t ops = in.byte();
    uint8_t arg = in.byte();
    std::string text = in.text();

    FUZZ_CHECK(zanthe_is_exported(gpio) == 1);
    if (ops & 1) check_value(gpio, text);
    if (ops & 2) check_read(gpio, text, arg % 72);
    if (ops & 4) check_edge(gpio, text, arg);
    if (ops & 8) check_write(gpio, text, arg & 1);
    if (ops & 16) check_path_limit(gpio, 200 + arg % 64);
    if (ops & 32) FUZZ_CHECK(zanthe_is_exported(999) == 0); // no such directory
    return 0;
}
