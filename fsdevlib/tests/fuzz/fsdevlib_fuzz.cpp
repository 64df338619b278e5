// Superblock images and the sysfs and mount-table texts the path predicates read. The input
// holds 48 bytes of parameters, then, separated by "--8<--" lines, a superblock image, a mount
// table, a loop device's backing-file text, a device-mapper name text and a device set. In a
// mount namespace of its own the process sees the texts at the kernel's paths
// (/proc/self/mounts, /sys/block/...); where no namespace can be made, only the superblock
// paths run.
//
// The device set is what libblkid is shown: image files in the target's own directory, listed
// in a cache file of the target's (the machine's partitions are hidden behind an empty
// /proc/partitions), and a /dev of the target's whose control device is a plain file, a
// directory, a pipe or absent, so that registration never reaches the kernel's btrfs driver.
#include "device-scan.h"
#include "path-utils.h"

#include "testkit/fuzz_check.h"
#include "testkit/fuzz_input.h"
#include "test_support.h"

#include <dirent.h>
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
std::string scratch, loop_node, image_file, dm_node, mounts_file, blkid_file, control_node;
constexpr int max_devices = 3;

using Input = testkit::FuzzInput;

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

bool set_up_namespace()
{
    char tmpl[] = "/tmp/fsdevlib-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    scratch = tmpl;
    loop_node = scratch + "/loop7";
    image_file = scratch + "/image";
    dm_node = scratch + "/dm-0";
    mounts_file = scratch + "/mounts";
    blkid_file = scratch + "/blkid.tab";
    control_node = "/dev/btrfs-control";
    std::string self_mounts = "/proc/" + std::to_string(getpid()) + "/mounts";
    std::string dev = scratch + "/dev", partitions = scratch + "/partitions";
    // libblkid reads its cache and configuration where these say, and nothing of the machine's.
    setenv("BLKID_FILE", blkid_file.c_str(), 1);
    setenv("BLKID_CONF", (scratch + "/blkid.conf").c_str(), 1);
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("fsdevfuzz", scratch.c_str(), "tmpfs", 0, nullptr) == 0 &&
           write_text(scratch + "/blkid.conf", "") && write_text(partitions, "") &&
           mount(partitions.c_str(), "/proc/partitions", nullptr, MS_BIND, nullptr) == 0 &&
           mkdir(dev.c_str(), 0755) == 0 &&
           mknod((dev + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
           mknod((dev + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0 &&
           mknod((dev + "/urandom").c_str(), S_IFCHR | 0666, makedev(1, 9)) == 0 &&
           mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) == 0 &&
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

// ---- devices, as libblkid finds them, and the control device ----

enum control_kind { control_absent, control_file, control_dir, control_pipe };

void set_control(int kind)
{
    unlink(control_node.c_str());
    rmdir(control_node.c_str());
    if (kind == control_file) FUZZ_CHECK(write_text(control_node, ""));
    if (kind == control_dir) FUZZ_CHECK(mkdir(control_node.c_str(), 0755) == 0);
    if (kind == control_pipe) FUZZ_CHECK(mkfifo(control_node.c_str(), 0600) == 0);
}

// What a registration gives with each control device: it never reaches a btrfs driver.
int registration_result(int kind)
{
    switch (kind) {
    case control_absent:
        return -ENOENT;
    case control_dir:
        return -EISDIR;
    default:
        return -ENOTTY; // the scan request means nothing to a plain file or a pipe
    }
}

struct Device {
    std::string path;
    bool listed;      // in libblkid's cache as btrfs
    bool present;     // the file exists
    bool well_formed; // a superblock of the target's own, checksum and all; else the input's image
    fsdevtest::Id fsid;
    fsdevtest::Id dev_uuid;
    uint64_t devid;
};

std::vector<uint8_t> superblock_of(const Device &d)
{
    std::vector<uint8_t> sb(4096, 0);
    memcpy(&sb[32], d.fsid.data(), 16);
    fsdevtest::put_le64(&sb[48], BTRFS_SUPER_INFO_OFFSET);
    memcpy(&sb[64], BTRFS_MAGIC, 8);
    fsdevtest::put_le64(&sb[72], 1);
    fsdevtest::put_le64(&sb[112], 16 << 20);
    fsdevtest::put_le64(&sb[136], 1);
    fsdevtest::put_le32(&sb[144], 4096);
    fsdevtest::put_le32(&sb[148], 16384);
    fsdevtest::put_le32(&sb[152], 16384);
    fsdevtest::put_le32(&sb[156], 4096);
    fsdevtest::put_le64(&sb[201], d.devid);
    fsdevtest::put_le64(&sb[209], 16 << 20);
    fsdevtest::put_le32(&sb[233], 4096);
    memcpy(&sb[267], d.dev_uuid.data(), 16);
    memcpy(&sb[283], d.fsid.data(), 16);
    fsdevtest::put_le32(&sb[0], fsdevtest::crc32c(&sb[32], sb.size() - 32));
    return sb;
}

// The cache as libblkid keeps it, every entry too old to be taken without a fresh probe.
void write_cache(const std::vector<Device> &devices)
{
    std::string cache;
    for (const Device &d : devices)
        if (d.listed)
            cache += "<device DEVNO=\"0x0000\" TIME=\"0.0\" UUID=\"" + fsdevtest::id_text(d.fsid) +
                     "\" TYPE=\"btrfs\">" + d.path + "</device>\n";
    FUZZ_CHECK(write_text(blkid_file, cache));
}

void forget_scanned()
{
    list_head *all = btrfs_scanned_uuids();
    while (!list_empty(all)) {
        auto *fs = list_entry(all->next, btrfs_fs_devices, list);
        while (!list_empty(&fs->devices)) {
            auto *dev = list_entry(fs->devices.next, btrfs_device, dev_list);
            list_del_init(&dev->dev_list);
            free(dev->name);
            free(dev);
        }
        list_del_init(&fs->list);
        free(fs);
    }
}

// name -> file-system id of every scanned device
std::vector<std::pair<std::string, std::string>> scanned()
{
    std::vector<std::pair<std::string, std::string>> out;
    list_head *all = btrfs_scanned_uuids();
    for (list_head *p = all->next; p != all; p = p->next) {
        auto *fs = list_entry(p, btrfs_fs_devices, list);
        for (list_head *q = fs->devices.next; q != &fs->devices; q = q->next)
            out.emplace_back(list_entry(q, btrfs_device, dev_list)->name,
                             std::string(reinterpret_cast<const char *>(fs->fsid), 16));
    }
    return out;
}

// Messages of the scan and of registrations go nowhere: they would fill the log.
template <typename Fn> auto quietly(Fn fn)
{
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2), quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    auto r = fn();
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(quiet);
    return r;
}

// The device set: a byte for the control device, a byte for the number of devices, three
// bytes per device (what it is, which id, which device id), a byte for the path kind asked
// about, then a line with a subvolume name and a line with a UUID text.
void device_set(const uint8_t *params, const std::string &table, const std::string &set,
                const std::string &image)
{
    Input in{reinterpret_cast<const uint8_t *>(set.data()), set.size()};
    const int control = in.byte() % 4;
    const int count = in.byte() % (max_devices + 1);
    std::vector<Device> devices;
    for (int i = 0; i < count; i++) {
        uint8_t what = in.byte(), which = in.byte();
        Device d;
        d.path = scratch + "/disk" + std::to_string(i);
        d.listed = (what & 1) == 0;
        d.present = (what & 2) == 0;
        d.well_formed = (what & 4) == 0;
        memcpy(d.fsid.data(), params, 16);
        d.fsid[15] = static_cast<uint8_t>(d.fsid[15] ^ (which % 4)); // devices may share an id
        d.dev_uuid = d.fsid;
        d.dev_uuid[0] = static_cast<uint8_t>(d.dev_uuid[0] ^ 0x5A ^ i);
        d.devid = in.byte();
        devices.push_back(d);
    }
    for (int i = 0; i < max_devices; i++)
        unlink((scratch + "/disk" + std::to_string(i)).c_str());
    for (const Device &d : devices) {
        if (!d.present) continue;
        std::vector<uint8_t> sb;
        if (d.well_formed) {
            sb = superblock_of(d);
        } else {
            sb.assign(image.begin(), image.end());
        }
        // libblkid takes nothing under 1 MiB for btrfs.
        FUZZ_CHECK(fsdevtest::write_image(d.path, 1 << 20, sb));
    }
    set_control(control);
    const uint8_t kind = in.byte();
    std::string rest = in.rest();
    std::string subvol = rest.substr(0, rest.find('\n'));
    std::string uuid_text = rest.find('\n') == std::string::npos ? "" : rest.substr(rest.find('\n') + 1);
    uuid_text.resize(strlen(uuid_text.c_str())); // the text as the call sees it

    // The scan, once, and then not again.
    write_cache(devices);
    forget_scanned();
    btrfs_scan_done = 0;
    FUZZ_CHECK(quietly([] { return btrfs_scan_devices(); }) == 0);
    FUZZ_CHECK(btrfs_scan_done == 1);
    auto found = scanned();
    for (const auto &[name, fsid] : found) {
        // Only the target's devices, each once, under its own id when it is the target's.
        bool ours = false;
        for (const Device &d : devices)
            if (d.path == name && d.listed && d.present) {
                ours = true;
                if (d.well_formed)
                    FUZZ_CHECK(fsid == std::string(reinterpret_cast<const char *>(d.fsid.data()), 16));
            }
        FUZZ_CHECK(ours);
        int times = 0;
        for (const auto &other : found)
            times += other.first == name;
        FUZZ_CHECK(times == 1);
    }
    for (const Device &d : devices) {
        if (!d.listed || !d.present || !d.well_formed) continue;
        bool there = false;
        for (const auto &f : found)
            there |= f.first == d.path;
        FUZZ_CHECK(there);
    }
    write_cache(devices);
    FUZZ_CHECK(btrfs_scan_devices() == 0);
    FUZZ_CHECK(scanned() == found);

    // Every registration fails, each counted once.
    FUZZ_CHECK(quietly([] { return btrfs_register_all_devices(); }) == static_cast<int>(found.size()));
    std::string long_path = "/dev/" + subvol + std::string(kind * 20, 'p');
    FUZZ_CHECK(quietly([&] { return btrfs_register_one_device(long_path.c_str()); }) ==
               registration_result(control));

    // A UUID is unique unless a listed device carries it; what libblkid makes of the input's
    // own images, or of a listed file that is gone, is libblkid's to say.
    write_cache(devices);
    int unique = quietly([&] { return test_uuid_unique(uuid_text.c_str()); });
    bool taken = false, unsure = false;
    for (const Device &d : devices) {
        if (!d.listed || fsdevtest::id_text(d.fsid) != uuid_text) continue;
        if (d.present && d.well_formed)
            taken = true;
        else
            unsure = true;
    }
    if (taken) {
        FUZZ_CHECK(unique == 0);
    } else if (!unsure) {
        FUZZ_CHECK(unique == 1);
    } else {
        FUZZ_CHECK(unique == 0 || unique == 1);
    }
    forget_scanned();

    // Path kinds, with the input's mount table in place.
    std::string link = scratch + "/link";
    unlink(link.c_str());
    FUZZ_CHECK(symlink(image_file.c_str(), link.c_str()) == 0);
    const std::string choices[] = {
        "/", scratch, loop_node, image_file, link, scratch + "/absent", image_file + "/below"};
    const size_t choice = kind % 8;
    if (choice == 7) {
        FUZZ_CHECK(check_arg_type(nullptr) == -EINVAL);
    } else {
        const std::string &path = choices[choice];
        const std::string real = choice == 4 ? image_file : path;
        bool listed = false;
        for (const std::string &dir : plain_mount_dirs(table))
            listed |= dir == real;
        const bool maybe_listed = table.find(real) != std::string::npos;
        int got = check_arg_type(path.c_str());
        if (choice == 5) {
            FUZZ_CHECK(got == -ENOENT);
        } else if (choice == 6) {
            FUZZ_CHECK(got == -ENOTDIR);
        } else if (choice == 2) {
            FUZZ_CHECK(got == BTRFS_ARG_BLKDEV);
        } else {
            const int plain_kind = choice >= 3 ? BTRFS_ARG_REG : BTRFS_ARG_UNKNOWN;
            if (listed) {
                FUZZ_CHECK(got == BTRFS_ARG_MNTPOINT);
            } else if (!maybe_listed) {
                FUZZ_CHECK(got == plain_kind);
            } else {
                FUZZ_CHECK(got == BTRFS_ARG_MNTPOINT || got == plain_kind);
            }
        }
    }

    const bool subvol_ok = !subvol.empty() && subvol.find('/') == std::string::npos && subvol != "." &&
                           subvol != ".." && subvol.find('\0') == std::string::npos;
    if (subvol.find('\0') == std::string::npos) FUZZ_CHECK(test_issubvolname(subvol.c_str()) == subvol_ok);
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
    if (size > 0) memcpy(params, data, size < params_size ? size : params_size); // data may be null
    std::string rest = size > params_size ? std::string(reinterpret_cast<const char *>(data) + params_size,
                                                        size - params_size)
                                          : std::string();
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        size_t next = rest.find(separator, at);
        if (next == std::string::npos || parts.size() == 4) {
            parts.push_back(rest.substr(at));
            break;
        }
        parts.push_back(rest.substr(at, next - at));
        at = next + separator.size();
    }
    parts.resize(5);

    membership(params, parts[0]);
    adding(params, parts[0]);
    if (!namespace_ready) return 0;
    mount_table(parts[1]);
    backing_file(parts[2]);
    mapper_name(parts[3]);
    device_set(params, parts[1], parts[4], parts[0]);
    return 0;
}
