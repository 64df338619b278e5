// Fixtures of the fsdevlib tests: temporary directories, btrfs superblocks built from the
// on-disk format, image files, loop devices bound and unbound by the test itself, and child
// processes for private mount namespaces and process-wide state.
#ifndef FSDEVLIB_TEST_SUPPORT_H
#define FSDEVLIB_TEST_SUPPORT_H

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/loop.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fsdevtest
{

// A check inside a child process: reports and ends the child with the line's number.
#define CHILD_REQUIRE(cond)                                                                                  \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #cond);                   \
            return __LINE__;                                                                                 \
        }                                                                                                    \
    } while (0)

// Runs body in a forked child; 0 when it returned 0, its failing line, or 1000 + a signal.
inline int run_in_child(const std::function<int()> &body)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = body();
        fflush(stdout);
        fflush(stderr);
        _exit(code & 0xff ? code : (code ? 255 : 0));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// In a child: a mount namespace of its own whose mounts never reach the machine's.
inline bool enter_private_mount_namespace()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline bool write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

inline std::string read_file(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

inline bool make_dirs(const std::string &path)
{
    for (size_t pos = 1; pos <= path.size(); pos++) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0755) < 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/fsdevlib-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~TempDir()
    {
        if (!path.empty())
            nftw(
                path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); },
                16, FTW_DEPTH | FTW_PHYS);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// What a test needs beyond an ordinary user: making device nodes (CAP_MKNOD) and taking a
// mount namespace of its own (CAP_SYS_ADMIN). Each is tried once, for real.
inline bool may_make_device_nodes()
{
    static const bool may = [] {
        TempDir dir;
        std::string node = dir / "probe";
        return !dir.path.empty() && mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
    }();
    return may;
}

inline bool may_enter_private_mount_namespace()
{
    static const bool may = run_in_child([] { return enter_private_mount_namespace() ? 0 : 1; }) == 0;
    return may;
}

// Skip, with the reason, a test that this user cannot run (gtest's macros, in the tests).
#define SKIP_UNLESS_DEVICE_NODES()                                                                           \
    if (!fsdevtest::may_make_device_nodes()) GTEST_SKIP() << "making device nodes needs root (CAP_MKNOD)"
#define SKIP_UNLESS_MOUNT_NAMESPACES()                                                                       \
    if (!fsdevtest::may_enter_private_mount_namespace())                                                     \
    GTEST_SKIP() << "a private mount namespace needs root (CAP_SYS_ADMIN)"

using Id = std::array<uint8_t, 16>;

inline Id random_id()
{
    static std::random_device device;
    Id id;
    for (auto &b : id)
        b = static_cast<uint8_t>(device());
    return id;
}

inline std::string id_text(const Id &id)
{
    char out[37];
    snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
             id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13],
             id[14], id[15]);
    return out;
}

inline uint32_t crc32c(const uint8_t *data, size_t len)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < len; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Little-endian fields of a superblock image, by their on-disk offsets.
inline void put_le64(uint8_t *at, uint64_t v)
{
    v = htole64(v);
    memcpy(at, &v, 8);
}
inline void put_le32(uint8_t *at, uint32_t v)
{
    v = htole32(v);
    memcpy(at, &v, 4);
}
inline uint64_t get_le64(const uint8_t *at)
{
    uint64_t v;
    memcpy(&v, at, 8);
    return le64toh(v);
}
inline uint32_t get_le32(const uint8_t *at)
{
    uint32_t v;
    memcpy(&v, at, 4);
    return le32toh(v);
}

constexpr uint64_t super_offset = 65536;

struct SuperFields {
    Id fsid = random_id();
    Id dev_uuid = random_id();
    const char *magic = "_BHRfS_M";
    uint64_t devid = 1;
    uint64_t num_devices = 1;
    uint64_t total_bytes = 16 << 20;
    uint64_t bytenr = super_offset;
};

// A 4096-byte primary superblock with a valid crc32c checksum.
inline std::vector<uint8_t> build_superblock(const SuperFields &fields)
{
    std::vector<uint8_t> sb(4096, 0);
    memcpy(&sb[32], fields.fsid.data(), 16);
    put_le64(&sb[48], fields.bytenr);
    memcpy(&sb[64], fields.magic, 8);
    put_le64(&sb[72], 1); // generation
    put_le64(&sb[112], fields.total_bytes);
    put_le64(&sb[120], 1 << 20); // bytes used
    put_le64(&sb[128], 6);       // root directory object
    put_le64(&sb[136], fields.num_devices);
    put_le32(&sb[144], 4096);  // sector size
    put_le32(&sb[148], 16384); // node size
    put_le32(&sb[152], 16384); // leaf size
    put_le32(&sb[156], 4096);  // stripe size
    put_le64(&sb[201], fields.devid);
    put_le64(&sb[209], fields.total_bytes);
    put_le64(&sb[217], 1 << 20);
    put_le32(&sb[225], 4096);
    put_le32(&sb[229], 4096);
    put_le32(&sb[233], 4096);
    memcpy(&sb[267], fields.dev_uuid.data(), 16);
    memcpy(&sb[283], fields.fsid.data(), 16);
    put_le32(&sb[0], crc32c(&sb[32], sb.size() - 32));
    return sb;
}

// A sparse image file of size bytes, with the superblock (if any) at its place.
inline bool write_image(const std::string &path, uint64_t size, const std::vector<uint8_t> &sb)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok && !sb.empty())
        ok = pwrite(fd, sb.data(), sb.size(), super_offset) == static_cast<ssize_t>(sb.size());
    return close(fd) == 0 && ok;
}

// A loop device bound to an image file for the fixture's lifetime. With a node directory, the
// device gets the given number (it is added first and removed again) and a node of its own
// there, so that numbers beyond the machine's usual devices can be tried.
class LoopDevice
{
  public:
    explicit LoopDevice(const std::string &image, int number = -1, const std::string &node_dir = "")
    {
        int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) return;
        for (int attempt = 0; attempt < 20 && path_.empty(); attempt++) {
            int n;
            if (number >= 0) {
                n = ioctl(control, LOOP_CTL_ADD, number);
                if (n < 0) break;
                added_ = n;
            } else {
                n = ioctl(control, LOOP_CTL_GET_FREE);
                if (n < 0) break;
            }
            std::string node = "/dev/loop" + std::to_string(n);
            if (!node_dir.empty()) {
                node = node_dir + "/loop" + std::to_string(n);
                unsigned maj, min;
                std::string dev = read_file("/sys/block/loop" + std::to_string(n) + "/dev");
                if (sscanf(dev.c_str(), "%u:%u", &maj, &min) != 2 ||
                    mknod(node.c_str(), S_IFBLK | 0600, makedev(maj, min)) < 0)
                    break;
            }
            if (bind(node, image, n))
                path_ = node;
            else if (number >= 0)
                break;
        }
        close(control);
        if (path_.empty()) release_number();
    }
    ~LoopDevice()
    {
        if (!path_.empty()) {
            int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                for (int i = 0; i < 50 && ioctl(fd, LOOP_CLR_FD) < 0 && errno == EBUSY; i++)
                    usleep(20000);
                close(fd);
            }
        }
        release_number();
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }

  private:
    bool bind(const std::string &node, const std::string &image, int n)
    {
        int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
        if (file < 0) return false;
        int dev = open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (dev < 0) {
            close(file);
            return false;
        }
        loop_config config;
        memset(&config, 0, sizeof config);
        config.fd = static_cast<__u32>(file);
        snprintf(reinterpret_cast<char *>(config.info.lo_file_name), LO_NAME_SIZE, "%s", image.c_str());
        bool ok = ioctl(dev, LOOP_CONFIGURE, &config) == 0;
        if (!ok && errno != EBUSY) {
            // Kernels without LOOP_CONFIGURE take the file and its name in two steps.
            ok = ioctl(dev, LOOP_SET_FD, file) == 0;
            if (ok) {
                loop_info64 info;
                memset(&info, 0, sizeof info);
                memcpy(info.lo_file_name, config.info.lo_file_name, LO_NAME_SIZE);
                ioctl(dev, LOOP_SET_STATUS64, &info);
            }
        }
        close(dev);
        close(file);
        return ok;
    }
    void release_number()
    {
        if (added_ < 0) return;
        int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control >= 0) {
            for (int i = 0; i < 50 && ioctl(control, LOOP_CTL_REMOVE, added_) < 0 && errno == EBUSY; i++)
                usleep(20000);
            close(control);
        }
        added_ = -1;
    }

    std::string path_;
    int added_ = -1;
};

} // namespace fsdevtest

#endif
