/* Finding btrfs block devices through libblkid, registering them with the kernel's btrfs
 * driver, adding a device to a file system being built, and the small helpers the tools use
 * around them: path kinds, UUID uniqueness and the set of file-system ids already reported. */
#include "device-scan.h"

#include <blkid/blkid.h>
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "path-utils.h"

#define error(...) __btrfs_error(__VA_ARGS__)
#define warning(...) __btrfs_warning(__VA_ARGS__)

int btrfs_scan_done = 0;

namespace
{

/* The kernel's registration record: a descriptor field, then the device path. */
constexpr size_t vol_name_max = 4087;
// The descriptor takes 8 bytes and the name 4087 plus its terminator, so 8 + 4088 = 4096. The
// record's size is part of the request number below, so changing a field changes the request too.
struct vol_args {
    int64_t fd;
    char name[vol_name_max + 1];
};
static_assert(sizeof(vol_args) == 4096, "the kernel's volume-arguments record");

// The pieces add up as 0x40000000 for write, 4096 << 16 = 0x10000000, 0x94 << 8 = 0x9400, and 4.
// The assertion stops the build on a platform whose _IOW encodes requests differently.
constexpr unsigned long ioc_scan_dev = 0x50009404; /* write, 4096 bytes, type 0x94, nr 4 */
static_assert(ioc_scan_dev == _IOW(0x94, 4, vol_args), "the kernel's scan request");

constexpr const char *control_device = "/dev/btrfs-control";

// Either signature counts, so a superblock still carrying the temporary magic is recognised too.
// Exactly 8 bytes are compared, as the field has no terminator.
bool has_btrfs_magic(const u8 *magic)
{
    return memcmp(magic, BTRFS_MAGIC, 8) == 0 || memcmp(magic, BTRFS_MAGIC_TEMPORARY, 8) == 0;
}

// Accepts null, so failure paths can call it before anything was allocated. The name goes first
// because it is reached through the record; device->fd is not closed and stays with the caller.
void release_device(btrfs_device *device)
{
    if (device) free(device->name);
    free(device);
}

} // namespace

extern "C" {

// Walks libblkid's btrfs entries and hands each one that verifies and opens to
// btrfs_scan_one_device. A device that fails is reported and passed over, and the result is still
// 0; only a failure to get the cache is returned.
int btrfs_scan_devices(void)
{
    if (btrfs_scan_done) return 0;

    blkid_cache cache = nullptr;
    int ret = blkid_get_cache(&cache, nullptr);
    if (ret < 0) {
        // %m prints the text for errno, so the returned negative code has to be put there first.
        errno = -ret;
        error("blkid cache get failed: %m");
        return ret;
    }
    blkid_probe_all(cache);
    blkid_dev_iterate iter = blkid_dev_iterate_begin(cache);
    blkid_dev_set_search(iter, const_cast<char *>("TYPE"), const_cast<char *>("btrfs"));
    blkid_dev dev;
    while (blkid_dev_next(iter, &dev) == 0) {
        // Verification yields null for an entry that no longer holds. The iterator keeps its own
        // position, so the walk can go on from there.
        dev = blkid_verify(cache, dev);
        if (!dev) continue;
        char path[PATH_MAX];
        __strncpy_null(path, blkid_dev_devname(dev), sizeof path);
        int fd = open(path, O_RDONLY);
        if (fd < 0) {
            error("cannot open %s: %m", path);
            continue;
        }
        btrfs_fs_devices *fs_devices = nullptr;
        u64 total_devices = 0;
        ret = btrfs_scan_one_device(fd, path, &fs_devices, &total_devices, BTRFS_SUPER_INFO_OFFSET, 0);
        if (ret) {
            errno = -ret;
            error("cannot scan %s: %m", path);
        }
        close(fd);
    }
    blkid_dev_iterate_end(iter);
    blkid_put_cache(cache);
    // Set only once the walk is over: a call that failed to get the cache leaves it 0, and the
    // next call tries again.
    btrfs_scan_done = 1;
    return 0;
}

// Returns a negative errno on failure, including when the control device cannot be opened.
int btrfs_register_one_device(const char *path)
{
    int fd = open(control_device, O_RDWR);
    if (fd < 0) {
        // Saved before the message is printed, since printing may itself change errno.
        int err = errno;
        warning("failed to open %s, skipping device registration: %m", control_device);
        return -err;
    }
    vol_args args;
    // Clears the descriptor field and the tail of the name, so no leftover stack bytes are passed
    // to the kernel.
    memset(&args, 0, sizeof args);
    __strncpy_null(args.name, path, sizeof args.name);
    int ret = ioctl(fd, ioc_scan_dev, &args);
    if (ret < 0) {
        int err = errno;
        error("device scan failed on '%s': %m", path);
        ret = -err;
    }
    close(fd);
    return ret;
}

// Does no scanning itself: it walks the file systems already on the scanned list and, within each,
// its devices. The result is a count of failures, not an error code: three named devices with one
// refused give 1.
int btrfs_register_all_devices(void)
{
    int failed = 0;
    list_head *all = btrfs_scanned_uuids();
    for (list_head *fs_pos = all->next; fs_pos != all; fs_pos = fs_pos->next) {
        auto *fs_devices = list_entry(fs_pos, btrfs_fs_devices, list);
        for (list_head *pos = fs_devices->devices.next; pos != &fs_devices->devices; pos = pos->next) {
            auto *device = list_entry(pos, btrfs_device, dev_list);
            // A device without a path cannot be registered, and it is not counted as a failure.
            if (!device->name || !device->name[0]) continue;
            if (btrfs_register_one_device(device->name)) failed++;
        }
    }
    return failed;
}

// Returns 1 when the device's superblock carries this file system's id, 0 when it carries another
// id or no btrfs magic, and a negative errno when reading fails. pread leaves the descriptor's
// file position alone.
int btrfs_device_already_in_root(btrfs_root *root, int fd, int super_offset)
{
    auto *buf = static_cast<u8 *>(malloc(BTRFS_SUPER_INFO_SIZE));
    if (!buf) return -ENOMEM;
    int ret = 0;
    ssize_t got = pread(fd, buf, BTRFS_SUPER_INFO_SIZE, super_offset);
    if (got < 0) {
        ret = -errno;
    } else if (got == BTRFS_SUPER_INFO_SIZE) {
        // A device too short to hold a superblock at the offset holds none: 0.
        const auto *super = reinterpret_cast<const btrfs_super_block *>(buf);
        if (has_btrfs_magic(super->magic))
            ret = memcmp(super->fsid, root->fs_info->super_copy->fsid, BTRFS_FSID_SIZE) == 0 ? 1 : 0;
    }
    free(buf);
    return ret;
}

// Enters the device in the transaction, raises the totals in the in-memory superblock, writes a
// superblock to the device, and only then links the record. On success the device list holds the
// record; on failure it is freed and fd is left open for the caller.
int btrfs_add_to_fsid(btrfs_trans_handle *trans, btrfs_root *root, int fd, const char *path,
                      u64 device_total_bytes, u32 io_width, u32 io_align, u32 sectorsize)
{
    // The whole superblock record goes into one sector: a smaller sector would be overrun.
    if (sectorsize < sizeof(btrfs_super_block)) return -EINVAL;

    btrfs_fs_info *fs_info = root->fs_info;
    btrfs_super_block *super = fs_info->super_copy;
    auto *device = static_cast<btrfs_device *>(calloc(1, sizeof(btrfs_device)));
    auto *buf = static_cast<u8 *>(calloc(1, sectorsize));
    // Preset for the allocation checks, and still in force when strdup fails further down.
    int ret = -ENOMEM;
    u64 old_total = le64toh(super->total_bytes);
    u64 old_num_devices = le64toh(super->num_devices);
    // Declared here without values because a goto to fail may not jump over an initialisation.
    ssize_t written;
    btrfs_super_block *disk;
    if (!device || !buf) goto fail;

    // Rounds down to whole sectors: 1,000,000 bytes with 4096-byte sectors become 244 * 4096 =
    // 999,424.
    device_total_bytes = device_total_bytes / sectorsize * sectorsize;
    uuid_generate(device->uuid);
    device->devid = 0;
    device->total_bytes = device_total_bytes;
    device->bytes_used = 0;
    device->type = 0;
    device->io_width = io_width;
    device->io_align = io_align;
    device->sector_size = sectorsize;
    device->fd = fd;
    device->writeable = 1;
    device->name = strdup(path);
    if (!device->name) goto fail;
    INIT_LIST_HEAD(&device->dev_list);
    device->dev_root = fs_info->chunk_root;

    // An unsigned sum that wraps comes out smaller than its first term: 2^64 - 4096 plus 8192
    // gives 4096. Checking before btrfs_add_device means there is nothing in the transaction or
    // the superblock to undo.
    if (old_total + device_total_bytes < old_total) {
        error("adding device of %llu (%s) bytes would exceed max file system size",
              static_cast<unsigned long long>(device_total_bytes),
              pretty_size_mode(device_total_bytes, UNITS_BINARY));
        ret = -EOVERFLOW;
        goto fail;
    }

    ret = btrfs_add_device(trans, fs_info, device);
    if (ret) goto fail;

    super->total_bytes = htole64(old_total + device_total_bytes);
    super->num_devices = htole64(old_num_devices + 1);

    // Copied after the totals were raised, so the new device records them as well. The device item
    // is then changed only in buf, leaving the shared superblock's own item untouched.
    memcpy(buf, super, sizeof(btrfs_super_block));
    disk = reinterpret_cast<btrfs_super_block *>(buf);
    disk->dev_item.devid = htole64(device->devid);
    disk->dev_item.total_bytes = htole64(device->total_bytes);
    disk->dev_item.bytes_used = htole64(device->bytes_used);
    disk->dev_item.io_align = htole32(device->io_align);
    disk->dev_item.io_width = htole32(device->io_width);
    disk->dev_item.sector_size = htole32(device->sector_size);
    disk->dev_item.type = htole64(device->type);
    memcpy(disk->dev_item.uuid, device->uuid, BTRFS_UUID_SIZE);
    disk->bytenr = htole64(BTRFS_SUPER_INFO_OFFSET);

    written = pwrite(fd, buf, sectorsize, BTRFS_SUPER_INFO_OFFSET);
    // A short write sets no errno, so it is reported as -EIO.
    if (written != static_cast<ssize_t>(sectorsize)) {
        ret = written < 0 ? -errno : -EIO;
        // The superblock copy goes back to the sizes it had. The device item that
        // btrfs_add_device entered is a copy in the transaction, which the tools give no call
        // to take back: the caller, failing, abandons the transaction. The device itself never
        // reached the device list, so nothing keeps the record freed below.
        super->total_bytes = htole64(old_total);
        super->num_devices = htole64(old_num_devices);
        goto fail;
    }

    free(buf);
    // Linked only after the last step that can fail, so the fail path never frees a record that is
    // on the list.
    list_add(&device->dev_list, &fs_info->fs_devices->devices);
    device->fs_devices = fs_info->fs_devices;
    return 0;

fail:
    free(buf);
    release_device(device);
    return ret;
}

// Symbolic links are resolved first, so the kind is that of the target. The helpers must answer
// exactly 1; an error from one of them falls through to the next test and finally to unknown.
int check_arg_type(const char *path)
{
    if (!path) return -EINVAL;
    char real[PATH_MAX];
    if (!realpath(path, real)) return -errno;
    if (path_is_block_device(real) == 1) return BTRFS_ARG_BLKDEV;
    if (path_is_mount_point(real) == 1) return BTRFS_ARG_MNTPOINT;
    if (path_is_reg_file(real) == 1) return BTRFS_ARG_REG;
    return BTRFS_ARG_UNKNOWN;
}

int test_uuid_unique(const char *fs_uuid)
{
    blkid_cache cache = nullptr;
    if (blkid_get_cache(&cache, nullptr) < 0) {
        printf("ERROR: lblkid cache get failed\n");
        // Unchecked is not unique: calling it unique would let a tool create a second file
        // system under an id already in use.
        return 0;
    }
    int unique = 1;
    blkid_probe_all(cache);
    blkid_dev_iterate iter = blkid_dev_iterate_begin(cache);
    blkid_dev_set_search(iter, const_cast<char *>("UUID"), const_cast<char *>(fs_uuid));
    blkid_dev dev;
    while (blkid_dev_next(iter, &dev) == 0) {
        // Only an entry that verifies counts, so a stale cache record does not make the id look
        // taken. One match settles the answer.
        if (blkid_verify(cache, dev)) {
            unique = 0;
            break;
        }
    }
    blkid_dev_iterate_end(iter);
    blkid_put_cache(cache);
    return unique;
}

int is_seen_fsid(const u8 *fsid, seen_fsid *seen[])
{
    // The first id byte, 0 to 255, picks one of the 256 chains; the full id is compared along it.
    for (seen_fsid *entry = seen[fsid[0]]; entry; entry = entry->next)
        if (memcmp(entry->fsid, fsid, BTRFS_FSID_SIZE) == 0) return 1;
    return 0;
}

// On success the set takes over fd and dirstream, which free_seen_fsid closes later. On -EEXIST or
// -ENOMEM they remain the caller's.
int add_seen_fsid(const u8 *fsid, seen_fsid *seen[], int fd, DIR *dirstream)
{
    // link points at the pointer to be filled, so an empty slot and the end of a chain are handled
    // alike.
    seen_fsid **link = &seen[fsid[0]];
    for (; *link; link = &(*link)->next)
        if (memcmp((*link)->fsid, fsid, BTRFS_FSID_SIZE) == 0) return -EEXIST;
    auto *entry = static_cast<seen_fsid *>(malloc(sizeof(seen_fsid)));
    if (!entry) return -ENOMEM;
    memcpy(entry->fsid, fsid, BTRFS_FSID_SIZE);
    entry->next = nullptr;
    entry->fd = fd;
    entry->dirstream = dirstream;
    *link = entry;
    return 0;
}

void free_seen_fsid(seen_fsid *seen[])
{
    for (int slot = 0; slot < SEEN_FSID_HASH_SIZE; slot++) {
        seen_fsid *entry = seen[slot];
        while (entry) {
            // Read before the entry is freed, as the link lives inside it.
            seen_fsid *next = entry->next;
            close_file_or_dir(entry->fd, entry->dirstream);
            free(entry);
            entry = next;
        }
        // The caller's array is left empty, so it can be filled again and a second call finds
        // nothing to free.
        seen[slot] = nullptr;
    }
}

} // extern "C"
