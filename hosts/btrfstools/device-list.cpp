/* Device scanner, list of scanned file systems and device items of the btrfs tools stand-in.
 * A scanned device is found by its file system's id and its device id; a rescan renames it. */
#include <endian.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "btrfstools.h"

namespace
{

// Keeps the in-memory list of btrfs file systems found by scanning, and gives new devices their
// ids. A scan checks the superblock, finds or creates the file system's record by fsid, then the
// device's record under it, and refreshes its name and sizes. Adding a device works on another
// list, the device items of the tree its dev_root points to, and leaves the scanned list alone.
// The head starts out pointing at itself, which is the empty list, so no set-up call is needed.
list_head scanned_fs_devices = {&scanned_fs_devices, &scanned_fs_devices};

btrfs_fs_devices *find_fs_devices(const u8 *fsid)
{
    for (list_head *pos = scanned_fs_devices.next; pos != &scanned_fs_devices; pos = pos->next) {
        auto *fs = list_entry(pos, btrfs_fs_devices, list);
        if (memcmp(fs->fsid, fsid, BTRFS_FSID_SIZE) == 0) return fs;
    }
    return nullptr;
}

btrfs_device *find_device(btrfs_fs_devices *fs, u64 devid, const u8 *uuid)
{
    for (list_head *pos = fs->devices.next; pos != &fs->devices; pos = pos->next) {
        auto *dev = list_entry(pos, btrfs_device, dev_list);
        // Both must match: a device with a known devid but another uuid gets a record of its own.
        if (dev->devid == devid && memcmp(dev->uuid, uuid, BTRFS_UUID_SIZE) == 0) return dev;
    }
    return nullptr;
}

} // namespace

extern "C" {

int btrfs_scan_one_device(int fd, const char *path, btrfs_fs_devices **fs_devices_ret, u64 *total_devices,
                          u64 super_offset, unsigned sbflags)
{
    btrfs_super_block super;
    ssize_t n = pread(fd, &super, sizeof super, static_cast<off_t>(super_offset));
    if (n < 0) return -errno;
    // The superblock records its own position in bytenr, so one that says 65536 is accepted only
    // when read at 65536.
    if (static_cast<size_t>(n) < sizeof super || memcmp(super.magic, BTRFS_MAGIC, 8) != 0 ||
        le64toh(super.bytenr) != super_offset)
        return -EINVAL;

    btrfs_fs_devices *fs = find_fs_devices(super.fsid);
    if (!fs) {
        fs = static_cast<btrfs_fs_devices *>(calloc(1, sizeof *fs));
        if (!fs) return -ENOMEM;
        memcpy(fs->fsid, super.fsid, BTRFS_FSID_SIZE);
        INIT_LIST_HEAD(&fs->devices);
        list_add_tail(&fs->list, &scanned_fs_devices);
    }
    u64 devid = le64toh(super.dev_item.devid);
    btrfs_device *dev = find_device(fs, devid, super.dev_item.uuid);
    // Copied before the old name is freed, so a failed copy leaves a known device's name intact,
    // and path may even be that old name.
    char *name = strdup(path);
    if (!name) return -ENOMEM;
    if (!dev) {
        dev = static_cast<btrfs_device *>(calloc(1, sizeof *dev));
        if (!dev) {
            free(name);
            return -ENOMEM;
        }
        dev->devid = devid;
        memcpy(dev->uuid, super.dev_item.uuid, BTRFS_UUID_SIZE);
        // calloc leaves 0 here, which is a valid descriptor; -1 stands for no open file.
        dev->fd = -1;
        dev->fs_devices = fs;
        list_add_tail(&dev->dev_list, &fs->devices);
        // Counts the records entered so far, while total_devices reports the superblock's figure:
        // after scanning one device of a pair they are 1 and 2.
        fs->num_devices++;
    }
    free(dev->name);
    dev->name = name;
    dev->total_bytes = le64toh(super.dev_item.total_bytes);
    dev->bytes_used = le64toh(super.dev_item.bytes_used);
    *fs_devices_ret = fs;
    *total_devices = le64toh(super.num_devices);
    return 0;
}

list_head *btrfs_scanned_uuids(void)
{
    return &scanned_fs_devices;
}

int btrfs_add_device(btrfs_trans_handle *trans, btrfs_fs_info *fs_info, btrfs_device *device)
{
    btrfs_root *root = device->dev_root;
    if (!root) return -EINVAL;
    u64 max_devid = 0;
    for (list_head *pos = root->dev_items.next; pos != &root->dev_items; pos = pos->next) {
        auto *entry = list_entry(pos, btrfs_dev_item_entry, list);
        if (le64toh(entry->item.devid) > max_devid) max_devid = le64toh(entry->item.devid);
    }
    auto *entry = static_cast<btrfs_dev_item_entry *>(calloc(1, sizeof(btrfs_dev_item_entry)));
    if (!entry) return -ENOMEM;
    // Ids 1, 2 and 5 give 6, not the gap at 3, and an empty list gives 1. The device is changed
    // only once the allocation has succeeded.
    device->devid = max_devid + 1;
    entry->item.devid = htole64(device->devid);
    entry->item.total_bytes = htole64(device->total_bytes);
    entry->item.bytes_used = htole64(device->bytes_used);
    entry->item.io_align = htole32(device->io_align);
    entry->item.io_width = htole32(device->io_width);
    entry->item.sector_size = htole32(device->sector_size);
    entry->item.type = htole64(device->type);
    memcpy(entry->item.uuid, device->uuid, BTRFS_UUID_SIZE);
    memcpy(entry->item.fsid, fs_info->super_copy->fsid, BTRFS_FSID_SIZE);
    list_add_tail(&entry->list, &root->dev_items);
    return 0;
}

} // extern "C"
