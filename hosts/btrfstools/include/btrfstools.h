/* The btrfs tools' records and services that the code linked into them relies on: the on-disk
 * superblock, the file-system and device records, the scanner with its list of scanned file
 * systems, messages, size formatting and the closing of files and directory streams. */
#ifndef BTRFSTOOLS_H
#define BTRFSTOOLS_H

#include <dirent.h>
#include <stdint.h>

#include "btrfstools-api.h"
#include "list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

#define BTRFS_FSID_SIZE 16
#define BTRFS_UUID_SIZE 16
#define BTRFS_SUPER_INFO_OFFSET 65536
#define BTRFS_SUPER_INFO_SIZE 4096
#define BTRFS_MAGIC "_BHRfS_M"
/* The magic of a file system whose creation has not finished yet. */
#define BTRFS_MAGIC_TEMPORARY "!BHRfS_M"

/* On-disk records, little-endian and packed as they lie on the device. */
struct btrfs_dev_item {
    u64 devid;
    u64 total_bytes;
    u64 bytes_used;
    u32 io_align;
    u32 io_width;
    u32 sector_size;
    u64 type;
    u64 generation;
    u64 start_offset;
    u32 dev_group;
    u8 seek_speed;
    u8 bandwidth;
    u8 uuid[BTRFS_UUID_SIZE];
    u8 fsid[BTRFS_FSID_SIZE];
} __attribute__((packed));

struct btrfs_super_block {
    u8 csum[32];
    u8 fsid[BTRFS_FSID_SIZE];
    u64 bytenr;
    u64 flags;
    u8 magic[8];
    u64 generation;
    u64 root;
    u64 chunk_root;
    u64 log_root;
    u64 log_root_transid;
    u64 total_bytes;
    u64 bytes_used;
    u64 root_dir_objectid;
    u64 num_devices;
    u32 sectorsize;
    u32 nodesize;
    u32 leafsize;
    u32 stripesize;
    u32 sys_chunk_array_size;
    u64 chunk_root_generation;
    u64 compat_flags;
    u64 compat_ro_flags;
    u64 incompat_flags;
    u16 csum_type;
    u8 root_level;
    u8 chunk_root_level;
    u8 log_root_level;
    struct btrfs_dev_item dev_item;
    u8 label[256];
    u8 rest[2976];
} __attribute__((packed));

#ifdef __cplusplus
static_assert(sizeof(struct btrfs_super_block) == 3531, "the tools' superblock record");
static_assert(offsetof(struct btrfs_super_block, dev_item) == 201, "device item offset");
static_assert(offsetof(struct btrfs_super_block, dev_item.uuid) == 267, "device uuid offset");
#endif

struct btrfs_fs_info;
struct btrfs_fs_devices;

/* A tree of the file system; the stand-in keeps the device items of the chunk tree as a list. */
struct btrfs_root {
    struct btrfs_fs_info *fs_info;
    struct list_head dev_items; /* of struct btrfs_dev_item_entry, by devid */
};

struct btrfs_dev_item_entry {
    struct list_head list;
    struct btrfs_dev_item item;
};

struct btrfs_device {
    struct list_head dev_list;           /* in the owner's devices */
    struct btrfs_root *dev_root;         /* the tree that holds the device's item */
    struct btrfs_fs_devices *fs_devices; /* owner */
    u64 devid;
    u64 total_bytes;
    u64 bytes_used;
    u32 io_align;
    u32 io_width;
    u32 sector_size;
    u64 type;
    u8 uuid[BTRFS_UUID_SIZE];
    int fd;
    int writeable;
    char *name; /* empty or null when the tools know no path for it */
};

struct btrfs_fs_devices {
    u8 fsid[BTRFS_FSID_SIZE];
    struct list_head devices; /* of struct btrfs_device */
    struct list_head list;    /* in the list of scanned file systems */
    u64 num_devices;
};

struct btrfs_fs_info {
    struct btrfs_super_block *super_copy; /* in its on-disk, little-endian form */
    struct btrfs_fs_devices *fs_devices;
    struct btrfs_root *chunk_root;
};

struct btrfs_trans_handle {
    struct btrfs_fs_info *fs_info;
};

/* Reads the superblock at super_offset and enters the device, named path, into the list of
 * scanned file systems; 0 or a negative errno value (-EINVAL for no btrfs superblock). */
BTRFSTOOLS_API int btrfs_scan_one_device(int fd, const char *path, struct btrfs_fs_devices **fs_devices_ret,
                                         u64 *total_devices, u64 super_offset, unsigned sbflags);
/* The list of scanned file systems (struct btrfs_fs_devices, by their member list). */
BTRFSTOOLS_API struct list_head *btrfs_scanned_uuids(void);
/* Gives the device the next free id and enters its item into its dev_root; 0 or -errno. */
BTRFSTOOLS_API int btrfs_add_device(struct btrfs_trans_handle *trans, struct btrfs_fs_info *fs_info,
                                    struct btrfs_device *device);

/* Messages to standard error, "ERROR: " or "WARNING: " before and a newline after; the formats
 * may use %m for the errno value at the call. */
BTRFSTOOLS_API void __btrfs_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
BTRFSTOOLS_API void __btrfs_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Size-formatting modes: raw bytes, or binary units with their suffix. */
#define UNITS_RAW 1
#define UNITS_BINARY 512
/* A size as text, in one of a few buffers that later calls reuse. */
BTRFSTOOLS_API const char *pretty_size_mode(u64 size, unsigned mode);

/* Closes a directory stream when there is one, else the descriptor. */
BTRFSTOOLS_API void close_file_or_dir(int fd, DIR *dirstream);

#ifdef __cplusplus
}
#endif

#endif
