// Superblock images and the sysfs and mount-table texts the path predicates read. The input
// holds 48 bytes of parameters, then, separated by "--8<--" lines, a superblock image, a mount
// table, a loop device's backing-file text and a device-mapper name text. In a mount namespace
// of its own the process sees the texts at the kernel's paths (/proc/self/mounts,
// /sys/block/...); where no namespace can be made, only the superblock paths run.
#include "device-scan.h"
#include "path-utils.h"

#include "testkit/fuzz_check.h"

#include <endian.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The newlines on both sides belong to the separator, so a part comes out without its closing
// newline. A part that should end in one needs a second newline: "vg\n\n--8<--\n" yields "vg\n".
const std::string separator = "\n--8<--\n";
// Layout as the functions below read it: bytes 0-15 file system id, 16-23 device size, 24-27
// sector size, 28-31 io width, 32-35 io align, 36-43 total bytes already in the superblock, 44-47
// offset of the image.
constexpr size_t params_size = 48;

bool namespace_ready = false;
std::string scratch, loop_node, image_file, dm_node, mounts_file;

// Rewrites an existing file in place, which keeps its inode. The bind mount over the process's
// mount table depends on that: a file replaced by rename would leave the old text showing there. A
// short write counts as failure, and the descriptor is closed either way.
bool write_text(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// Stops at the first step that fails and leaves the earlier ones in place, so false can mean a
// half-made set-up. The path strings are filled before anything is mounted, because the exit
// handler cleans up by them.
bool set_up_namespace()
{
    char tmpl[] = "/tmp/fsdevlib-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    scratch = tmpl;
    loop_node = scratch + "/loop7";
    image_file = scratch + "/image";
    dm_node = scratch + "/dm-0";
    mounts_file = scratch + "/mounts";
    std::string self_mounts = "/proc/" + std::to_string(getpid()) + "/mounts";
    // The order matters. Mounts are made private before the first new one, so none spreads to the
    // namespace the process came from. The scratch tmpfs comes before the files made in it, and
    // the node's number, makedev(7, 7), agrees with the loop7 directory. The bind over the mount
    // table comes last, when its source file exists.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("fsdevfuzz", scratch.c_str(), "tmpfs", 0, nullptr) == 0 &&
           mount("fsdevfuzz", "/sys", "tmpfs", 0, nullptr) == 0 && mkdir("/sys/block", 0755) == 0 &&
           mkdir("/sys/block/loop7", 0755) == 0 && mkdir("/sys/block/loop7/loop", 0755) == 0 &&
           mkdir("/sys/block/dm-0", 0755) == 0 && mkdir("/sys/block/dm-0/dm", 0755) == 0 &&
           mknod(loop_node.c_str(), S_IFBLK | 0600, makedev(7, 7)) == 0 && write_text(image_file, "") &&
           write_text(dm_node, "") && write_text(mounts_file, "") &&
           mount(mounts_file.c_str(), self_mounts.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Takes ownership of a malloc'd string and frees it on return. Null becomes the text "(null)", so
// that results can be compared as plain strings.
std::string take(char *s)
{
    std::unique_ptr<char, decltype(&free)> owned(s, free);
    return s ? std::string(s) : std::string("(null)");
}

// Copies the bytes instead of casting the pointer, since fields may be unaligned: the total at
// offset 36 is not a multiple of 8.
uint64_t le64_at(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return le64toh(v);
}

uint32_t le32_at(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return le32toh(v);
}

// ---- superblocks ----

void membership(const uint8_t *params, const std::string &image)
{
    // The remainder keeps the offset between 0 and 1048575, so it fits an int and is never
    // negative.
    int offset = static_cast<int>(le32_at(params + 44) % (1u << 20));
    btrfs_super_block copy = {};
    memcpy(copy.fsid, params, 16);
    btrfs_fs_info fs_info = {};
    fs_info.super_copy = &copy;
    btrfs_root root = {};
    root.fs_info = &fs_info;
    int fd = memfd_create("device", 0);
    FUZZ_CHECK(fd >= 0);
    // The file ends where the image ends. An image under 4096 bytes therefore cannot fill a whole
    // superblock read, and the expected answer for it stays 0.
    FUZZ_CHECK(pwrite(fd, image.data(), image.size(), offset) == static_cast<ssize_t>(image.size()));
    int got = btrfs_device_already_in_root(&root, fd, offset);
    close(fd);
    int want = 0;
    // The expected answer is worked out from raw bytes: magic at 64, file system id at 32. The
    // size test must come first, because compare() throws when its position lies past the end of
    // the string.
    if (image.size() >= 4096 &&
        (image.compare(64, 8, BTRFS_MAGIC) == 0 || image.compare(64, 8, BTRFS_MAGIC_TEMPORARY) == 0))
        want = memcmp(image.data() + 32, params, 16) == 0 ? 1 : 0;
    FUZZ_CHECK(got == want);
}

void adding(const uint8_t *params, const std::string &image)
{
    btrfs_super_block copy = {};
    // A short image leaves the rest of the struct zero, and a long one is cut to the struct's
    // size.
    memcpy(&copy, image.data(), image.size() < sizeof copy ? image.size() : sizeof copy);
    copy.total_bytes = htole64(le64_at(params + 36));
    const btrfs_super_block before = copy;
    u64 total_bytes = le64_at(params + 16);
    // The remainder by 65537 gives sector sizes from 0 to 65536 inclusive, so both refused and
    // accepted sizes occur.
    u32 sectorsize = le32_at(params + 24) % 65537, io_width = le32_at(params + 28),
        io_align = le32_at(params + 32);

    btrfs_fs_devices fs_devices = {};
    // An empty list head points to itself. A head that was only zeroed would hold null pointers
    // and would not count as empty.
    INIT_LIST_HEAD(&fs_devices.devices);
    btrfs_root chunk_root = {};
    INIT_LIST_HEAD(&chunk_root.dev_items);
    btrfs_fs_info fs_info = {&copy, &fs_devices, &chunk_root};
    chunk_root.fs_info = &fs_info;
    btrfs_root root = {};
    root.fs_info = &fs_info;
    INIT_LIST_HEAD(&root.dev_items);
    btrfs_trans_handle trans = {&fs_info};

    int fd = memfd_create("device", 0);
    FUZZ_CHECK(fd >= 0);
    // The tools' message for a size that overflows would fill the log: it goes nowhere here.
    fflush(stderr);
    int saved_stderr = dup(2), quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    int ret = btrfs_add_to_fsid(&trans, &root, fd, "/dev/fuzz", total_bytes, io_width, io_align, sectorsize);
    // Standard error is restored before the first check, so that whatever a failing check prints
    // is not lost in /dev/null.
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(quiet);
    // This branch also takes a sector size of 0, which keeps the divisions below from dividing by
    // zero.
    if (sectorsize < sizeof(btrfs_super_block)) {
        FUZZ_CHECK(ret == -EINVAL);
    } else {
        // The size is rounded down to whole sectors: 10000 bytes with 4096-byte sectors count as
        // 8192.
        u64 size = total_bytes / sectorsize * sectorsize;
        u64 old_total = le64toh(before.total_bytes);
        // An unsigned sum that wraps is smaller than either operand. An old total of 2^64 - 4096
        // plus 4096 gives 0, which is an overflow.
        if (old_total + size < old_total) {
            FUZZ_CHECK(ret == -EOVERFLOW);
        } else {
            FUZZ_CHECK(ret == 0);
        }
    }
    if (ret != 0) {
        // A refused call must leave the superblock copy byte for byte as it was and link no
        // device.
        FUZZ_CHECK(memcmp(&copy, &before, sizeof copy) == 0);
        FUZZ_CHECK(list_empty(&fs_devices.devices));
    } else {
        FUZZ_CHECK(!list_empty(&fs_devices.devices));
        auto *device = list_entry(fs_devices.devices.next, btrfs_device, dev_list);
        FUZZ_CHECK(device->fs_devices == &fs_devices && device->fd == fd);
        u64 size = total_bytes / sectorsize * sectorsize;
        FUZZ_CHECK(device->total_bytes == size);
        FUZZ_CHECK(le64toh(copy.total_bytes) == le64toh(before.total_bytes) + size);
        FUZZ_CHECK(le64toh(copy.num_devices) == le64toh(before.num_devices) + 1);
        // The sector written: the copy with the new device's item, the rest zero.
        std::vector<uint8_t> disk(sectorsize);
        FUZZ_CHECK(pread(fd, disk.data(), disk.size(), BTRFS_SUPER_INFO_OFFSET) ==
                   static_cast<ssize_t>(sectorsize));
        // The copy already holds the raised totals after the call, so only the fields that differ
        // on disk are set here. The devid and uuid are taken from the new device record, so the
        // check is that disk and memory agree, not which values were chosen.
        btrfs_super_block expect = copy;
        expect.bytenr = htole64(BTRFS_SUPER_INFO_OFFSET);
        expect.dev_item.devid = htole64(device->devid);
        expect.dev_item.total_bytes = htole64(size);
        expect.dev_item.bytes_used = 0;
        expect.dev_item.io_align = htole32(io_align);
        expect.dev_item.io_width = htole32(io_width);
        expect.dev_item.sector_size = htole32(sectorsize);
        expect.dev_item.type = 0;
        memcpy(expect.dev_item.uuid, device->uuid, BTRFS_UUID_SIZE);
        FUZZ_CHECK(memcmp(disk.data(), &expect, sizeof expect) == 0);
        for (size_t i = sizeof expect; i < disk.size(); i++)
            FUZZ_CHECK(disk[i] == 0);
        // The device and its name are heap memory that the harness has to release. The record is
        // unlinked first, as the list head outlives it in this function.
        list_del_init(&device->dev_list);
        free(device->name);
        free(device);
    }
    // The successor is read before the entry is freed, since the link lives inside the entry. The
    // loop does nothing when the call added no item.
    for (list_head *pos = chunk_root.dev_items.next, *next; pos != &chunk_root.dev_items; pos = next) {
        next = pos->next;
        free(list_entry(pos, btrfs_dev_item_entry, list));
    }
    close(fd);
}

// ---- the texts of the kernel ----

// Lines written as the kernel writes them ("a b c d 0 0", single spaces, no escapes): their
// mount directories.
std::vector<std::string> plain_mount_dirs(const std::string &table)
{
    std::vector<std::string> dirs;
    // An empty result demands nothing of the table, so texts with a zero byte or above 8000 bytes
    // are only run, not predicted.
    if (table.find('\0') != std::string::npos || table.size() > 8000) return dirs;
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string::npos) end = table.size();
        std::string line = table.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> fields;
        size_t from = 0;
        bool plain = !line.empty() && line[0] != '#' && line.find_first_of("\\\t\r\v\f") == std::string::npos;
        // The <= lets a trailing space show up as an empty field. For "a " the second round starts
        // at 2, the line's size, finds space == from and rejects the line; for "a b" the position
        // ends at 4 and the loop stops.
        while (plain && from <= line.size()) {
            size_t space = line.find(' ', from);
            if (space == std::string::npos) space = line.size();
            if (space == from) plain = false;
            fields.push_back(line.substr(from, space - from));
            from = space + 1;
        }
        if (plain && fields.size() == 6 && fields[4] == "0" && fields[5] == "0") dirs.push_back(fields[1]);
    }
    return dirs;
}

void mount_table(const std::string &table)
{
    FUZZ_CHECK(write_text(mounts_file, table));
    for (const std::string &dir : plain_mount_dirs(table))
        FUZZ_CHECK(path_is_mount_point(dir.c_str()) == 1);
    if (table.find("fsdevfuzz-absent") == std::string::npos)
        FUZZ_CHECK(path_is_mount_point("/fsdevfuzz-absent") == 0);
    // The table may or may not list the root, so either answer is right, but an error is not: the
    // table can be opened.
    int root = path_is_mount_point("/");
    FUZZ_CHECK(root == 0 || root == 1);
}

void backing_file(const std::string &text)
{
    FUZZ_CHECK(write_text("/sys/block/loop7/loop/backing_file", text));
    // What the kernel's text names: its first line, at most PATH_MAX - 1 characters.
    std::string line = text.substr(0, text.find('\n')).substr(0, PATH_MAX - 1);
    // Both names are the same node, so the answer must be 1 whatever non-empty name the text
    // gives, even one that does not exist.
    int self = is_same_loop_file(loop_node.c_str(), loop_node.c_str());
    int image = is_same_loop_file(loop_node.c_str(), image_file.c_str());
    if (line.empty()) {
        FUZZ_CHECK(self == -EIO && image == -EIO);
        return;
    }
    FUZZ_CHECK(self == 1);
    if (line == image_file) {
        FUZZ_CHECK(image == 1);
    } else {
        // Another spelling, such as a doubled slash, can still reach the image, so 1 is allowed
        // here. Errors must lie in the errno range, -4095 to -1.
        FUZZ_CHECK(image == 0 || image == 1 || (image < 0 && image > -4096));
    }
}

void mapper_name(const std::string &text)
{
    FUZZ_CHECK(write_text("/sys/block/dm-0/dm/name", text));
    // One line of up to PATH_MAX - 1 bytes as read, to its first zero byte; its newline cut.
    std::string line = text.substr(0, PATH_MAX - 1);
    size_t newline = line.find('\n');
    // The newline is kept for now because the length test below counts it: "a\n" has two bytes and
    // names "a", while "a" or "\n" alone is too short and gives null.
    if (newline != std::string::npos) line.resize(newline + 1);
    line = line.substr(0, strlen(line.c_str()));
    std::string want = "(null)";
    if (line.size() >= 2) {
        if (line.back() == '\n') line.pop_back();
        std::string mapper = "/dev/mapper/" + line;
        // The namespace does not cover /dev, so the machine's own /dev/mapper decides whether the
        // name exists.
        if (mapper.size() < PATH_MAX && access(mapper.c_str(), F_OK) == 0) want = mapper;
    }
    FUZZ_CHECK(take(canonicalize_dm_name("dm-0")) == want);
    // Without a usable mapper name the node's own path must come back instead.
    FUZZ_CHECK(take(canonicalize_path(dm_node.c_str())) == (want == "(null)" ? dm_node : want));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    namespace_ready = set_up_namespace();
    atexit([] {
        // The strings are empty if the scratch directory could not be made. Otherwise the files go
        // first, then the tmpfs, then the directory, since rmdir needs it empty and not mounted
        // on.
        for (const std::string &file : {loop_node, image_file, dm_node, mounts_file})
            if (!file.empty()) unlink(file.c_str());
        if (!scratch.empty()) {
            umount2(scratch.c_str(), MNT_DETACH);
            rmdir(scratch.c_str());
        }
    });
    if (!namespace_ready) fprintf(stderr, "fsdevlib fuzz: no mount namespace here, superblocks only\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t params[params_size] = {};
    // Inputs shorter than the parameter block are filled up with zeros.
    memcpy(params, data, size < params_size ? size : params_size);
    std::string rest = size > params_size ? std::string(reinterpret_cast<const char *>(data) + params_size,
                                                        size - params_size)
                                          : std::string();
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        size_t next = rest.find(separator, at);
        // The fourth part takes the whole remainder, later separators included. Fewer separators
        // are fine too: "A\n--8<--\nB" gives "A" and "B", and the resize adds two empty parts.
        if (next == std::string::npos || parts.size() == 3) {
            parts.push_back(rest.substr(at));
            break;
        }
        parts.push_back(rest.substr(at, next - at));
        at = next + separator.size();
    }
    parts.resize(4);

    membership(params, parts[0]);
    adding(params, parts[0]);
    if (!namespace_ready) return 0;
    mount_table(parts[1]);
    backing_file(parts[2]);
    mapper_name(parts[3]);
    return 0;
}
