/* Discovery of btrfs block devices, their registration with the kernel, membership and adding
 * of devices for a file system being built, path kinds, UUID uniqueness and the set of file
 * system ids that a tool has already reported. */
#ifndef FSDEVLIB_DEVICE_SCAN_H
#define FSDEVLIB_DEVICE_SCAN_H

#include <dirent.h>

#include "btrfstools.h"
#include "fsdevlib-api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of a command-line path. */
#define BTRFS_ARG_UNKNOWN 0
#define BTRFS_ARG_MNTPOINT 1
#define BTRFS_ARG_BLKDEV 3
#define BTRFS_ARG_REG 4

/* Set once a complete scan has run; never reset. */
FSDEVLIB_API extern int btrfs_scan_done;

/* The seen-id set: SEEN_FSID_HASH_SIZE chain heads owned by the caller, indexed by fsid[0]. */
#define SEEN_FSID_HASH_SIZE 256
struct seen_fsid {
    u8 fsid[BTRFS_FSID_SIZE];
    struct seen_fsid *next;
    DIR *dirstream;
    int fd;
};

FSDEVLIB_API int btrfs_scan_devices(void);
FSDEVLIB_API int btrfs_register_one_device(const char *path);
FSDEVLIB_API int btrfs_register_all_devices(void);
FSDEVLIB_API int btrfs_device_already_in_root(struct btrfs_root *root, int fd, int super_offset);
FSDEVLIB_API int btrfs_add_to_fsid(struct btrfs_trans_handle *trans, struct btrfs_root *root, int fd,
                                   const char *path, u64 device_total_bytes, u32 io_width, u32 io_align,
                                   u32 sectorsize);
FSDEVLIB_API int check_arg_type(const char *path);
FSDEVLIB_API int test_uuid_unique(const char *fs_uuid);
FSDEVLIB_API int is_seen_fsid(const u8 *fsid, struct seen_fsid *seen[]);
FSDEVLIB_API int add_seen_fsid(const u8 *fsid, struct seen_fsid *seen[], int fd, DIR *dirstream);
FSDEVLIB_API void free_seen_fsid(struct seen_fsid *seen[]);

#ifdef __cplusplus
}
#endif

#endif
