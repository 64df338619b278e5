// Device scan and registration: superblocks built in image files and on loop devices bound by
// the test, probed by the real libblkid and registered with the real kernel where it has btrfs;
// private mount namespaces stand in for a machine without the control device. libblkid's
// cache opening is interposed here to count calls and to fail on demand.
#include <gtest/gtest.h>

#include <blkid/blkid.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "device-scan.h"
#include "test_support.h"

using namespace fsdevtest;

namespace
{
// Counts every opening, failed ones included, because the interposer increments it before it looks
// at cache_failure. The scan test relies on that: one failed and one successful opening give 2.
int cache_calls = 0;
int cache_failure = 0; // when nonzero, the next opening fails with it
} // namespace

// A definition exported from the test program comes ahead of the shared library's in symbol
// lookup, so calls to blkid_get_cache land here. With hidden visibility the library under test
// could not bind to it.
extern "C" __attribute__((visibility("default"))) int blkid_get_cache(blkid_cache *cache,
                                                                      const char *filename)
{
    using real_type = int (*)(blkid_cache *, const char *);
    // RTLD_NEXT looks up the next definition after this one in search order, which is libblkid's
    // own; a plain call by name would recurse into this function. The static local does the lookup
    // once, on the first call.
    static auto real = reinterpret_cast<real_type>(dlsym(RTLD_NEXT, "blkid_get_cache"));
    cache_calls++;
    // The failure is cleared before it is returned, so exactly one opening fails and the next
    // reaches the library. The retry checks below depend on this.
    if (cache_failure) {
        int r = cache_failure;
        cache_failure = 0;
        return r;
    }
    return real(cache, filename);
}

namespace
{

// Runs fn with the descriptor fd (1 or 2) written into a file; returns what was written.
template <typename Fn> std::string capture(int fd, Fn fn)
{
    TempDir dir;
    std::string path = dir / "out";
    // Text still buffered from before must go out now, or it would be written into the file and
    // counted as fn's output.
    fflush(stdout);
    fflush(stderr);
    // The copy keeps the original target open while fd points at the file; the second dup2 puts it
    // back.
    int saved = dup(fd);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd);
    close(file);
    fn();
    // Both streams are flushed before fd is restored, because output of fn still in a stdio buffer
    // would otherwise reach the original target and be missing from the result.
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
    close(saved);
    return read_file(path);
}

// Opening for reading and writing is the test, so a node that exists but may not be opened, or has
// no driver behind it, counts as absent.
bool has_btrfs_control()
{
    int fd = open("/dev/btrfs-control", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Asks the kernel to drop a device it was told about (ignored by kernels that cannot).
void forget_device(const std::string &path)
{
    // The request number built by _IOW encodes the size of this struct, 8 + 4088 = 4096 bytes, so
    // changing a member changes the request itself. The initializer zeroes fd and the unused part
    // of name; snprintf keeps at most 4087 characters and the terminator.
    struct {
        int64_t fd;
        char name[4088];
    } args = {};
    snprintf(args.name, sizeof args.name, "%s", path.c_str());
    int control = open("/dev/btrfs-control", O_RDWR | O_CLOEXEC);
    if (control >= 0) {
        ioctl(control, _IOW(0x94, 5, decltype(args)), &args);
        close(control);
    }
}

// Links a hand-made file system into the process-wide list of scanned ones, as if a scan had found
// it. Nothing here takes it out again, so its callers run inside run_in_child. Devices are
// appended at the tail and therefore keep the order of names.
btrfs_fs_devices *script_scanned_fs(const std::vector<std::string> &names)
{
    auto *fs = static_cast<btrfs_fs_devices *>(calloc(1, sizeof(btrfs_fs_devices)));
    INIT_LIST_HEAD(&fs->devices);
    list_add_tail(&fs->list, btrfs_scanned_uuids());
    for (auto &name : names) {
        auto *dev = static_cast<btrfs_device *>(calloc(1, sizeof(btrfs_device)));
        dev->name = strdup(name.c_str());
        dev->fs_devices = fs;
        list_add_tail(&dev->dev_list, &fs->devices);
    }
    return fs;
}

// Walks the same process-wide list that a scan fills and gathers the device names of each entry
// whose 16-byte id matches, in list order. An id that was not found gives an empty vector.
std::vector<std::string> scanned_names(const Id &fsid)
{
    std::vector<std::string> names;
    list_head *all = btrfs_scanned_uuids();
    for (list_head *p = all->next; p != all; p = p->next) {
        auto *fs = list_entry(p, btrfs_fs_devices, list);
        if (memcmp(fs->fsid, fsid.data(), 16) != 0) continue;
        for (list_head *d = fs->devices.next; d != &fs->devices; d = d->next)
            names.push_back(list_entry(d, btrfs_device, dev_list)->name);
    }
    return names;
}

// ---- seen-id set ----

TEST(SeenIds, IdsSharingABucketAreKeptApartAndDuplicatesRefused)
{
    seen_fsid *seen[SEEN_FSID_HASH_SIZE] = {};
    // The chains are indexed by the first byte of an id. Here b differs from a only in the lowest
    // bit of its last byte and so shares its chain, while c gets the next first byte (255 wraps to
    // 0) and falls into a chain that stays empty.
    Id a = random_id(), b = a, c = random_id();
    b[15] ^= 1;
    c[0] = static_cast<uint8_t>(a[0] + 1);
    int fd = open("/dev/null", O_RDONLY);
    DIR *stream = opendir("/");
    ASSERT_TRUE(fd >= 0 && stream);
    int stream_fd = dirfd(stream);

    // The two entries cover both kinds of ownership: a bare descriptor, and a stream that owns its
    // descriptor. The refused duplicate carries neither, so the refusal leaves nothing to close.
    EXPECT_EQ(add_seen_fsid(a.data(), seen, fd, nullptr), 0);
    EXPECT_EQ(add_seen_fsid(b.data(), seen, stream_fd, stream), 0);
    EXPECT_EQ(add_seen_fsid(a.data(), seen, -1, nullptr), -EEXIST);
    EXPECT_EQ(is_seen_fsid(a.data(), seen), 1);
    EXPECT_EQ(is_seen_fsid(b.data(), seen), 1);
    EXPECT_EQ(is_seen_fsid(c.data(), seen), 0);
    // One bucket, in insertion order, and the refused duplicate left nothing behind.
    ASSERT_NE(seen[a[0]], nullptr);
    EXPECT_EQ(memcmp(seen[a[0]]->fsid, a.data(), 16), 0);
    ASSERT_NE(seen[a[0]]->next, nullptr);
    EXPECT_EQ(memcmp(seen[a[0]]->next->fsid, b.data(), 16), 0);
    EXPECT_EQ(seen[a[0]]->next->next, nullptr);

    free_seen_fsid(seen);
    for (auto *head : seen)
        EXPECT_EQ(head, nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // both the descriptor and the stream were closed
    EXPECT_EQ(fcntl(stream_fd, F_GETFD), -1);
}

// ---- path kinds ----

TEST(ArgType, KindsOfPaths)
{
    SKIP_UNLESS_DEVICE_NODES();
    TempDir dir;
    std::string file = dir / "file", block = dir / "block", link = dir / "link";
    ASSERT_TRUE(write_file(file, ""));
    ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 201)), 0);
    // The kind expected for the link is that of its target, a regular file, so the check has to
    // follow symbolic links.
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    struct {
        const char *path;
        int kind;
    } cases[] = {
        {"/", BTRFS_ARG_MNTPOINT},          {"/proc/", BTRFS_ARG_MNTPOINT}, // named by its real path
        {block.c_str(), BTRFS_ARG_BLKDEV},  {file.c_str(), BTRFS_ARG_REG},
        {link.c_str(), BTRFS_ARG_REG},      {dir.path.c_str(), BTRFS_ARG_UNKNOWN},
        {"/nonexistent/fsdevlib", -ENOENT}, {nullptr, -EINVAL},
    };
    for (auto &c : cases)
        EXPECT_EQ(check_arg_type(c.path), c.kind) << (c.path ? c.path : "(null)");
}

// ---- the file system being built ----

struct FsBeingBuilt : ::testing::Test {
    // Allocated zeroed on the heap and released in TearDown. The zeroes matter: fields that SetUp
    // leaves alone are expected as zero in the superblock read back from the image.
    btrfs_super_block *super = static_cast<btrfs_super_block *>(calloc(1, sizeof(btrfs_super_block)));
    btrfs_fs_devices fs_devices = {};
    btrfs_root chunk_root = {};
    btrfs_root root = {};
    btrfs_fs_info fs_info = {};
    btrfs_trans_handle trans = {};
    btrfs_device first = {};
    btrfs_dev_item_entry first_item = {};
    Id fsid = random_id();
    TempDir dir;
    std::string image = dir / "dev";

    void SetUp() override
    {
        memcpy(super->fsid, fsid.data(), 16);
        memcpy(super->magic, BTRFS_MAGIC_TEMPORARY, 8);
        // Superblock and device item fields are held in on-disk, little-endian order, hence the
        // htole conversions here and le64toh in the checks; members of btrfs_device such as devid
        // are in host order.
        super->total_bytes = htole64(1ull << 30);
        super->num_devices = htole64(1);
        super->sectorsize = htole32(4096);
        memcpy(super->label, "building", 8);
        // Set in advance so that the first test can see item fields the call does not assign being
        // carried into the written superblock, at byte 283.
        memcpy(super->dev_item.fsid, fsid.data(), 16);
        fs_info = {super, &fs_devices, &chunk_root};
        root.fs_info = &fs_info;
        chunk_root.fs_info = &fs_info;
        INIT_LIST_HEAD(&chunk_root.dev_items);
        INIT_LIST_HEAD(&root.dev_items);
        trans.fs_info = &fs_info;
        memcpy(fs_devices.fsid, fsid.data(), 16);
        INIT_LIST_HEAD(&fs_devices.devices);
        // Device 1 is present both in the device list and among the chunk root's items, so the
        // next device is expected to get id 2.
        first.devid = 1;
        first.fs_devices = &fs_devices;
        list_add(&first.dev_list, &fs_devices.devices);
        first_item.item.devid = htole64(1);
        list_add(&first_item.list, &chunk_root.dev_items);
        ASSERT_TRUE(write_image(image, 4 << 20, {}));
    }
    void TearDown() override
    {
        // Added devices are entered at the front, so everything ahead of first came from the code
        // under test and is freed with its name. The loop stops at first, which is a member of the
        // fixture and must not be freed.
        while (fs_devices.devices.next != &first.dev_list) {
            auto *dev = list_entry(fs_devices.devices.next, btrfs_device, dev_list);
            list_del_init(&dev->dev_list);
            free(dev->name);
            free(dev);
        }
        // The items the tools entered, as the end of the transaction would drop them.
        for (list_head *pos = chunk_root.dev_items.next, *next; pos != &chunk_root.dev_items; pos = next) {
            // The successor is read before the item is freed. first_item is skipped because it is
            // a fixture member, not a heap block.
            next = pos->next;
            if (pos == &first_item.list) continue;
            list_del_init(pos);
            free(list_entry(pos, btrfs_dev_item_entry, list));
        }
        free(super);
    }
    // Counts the list nodes themselves. It gives 1 after SetUp, for first_item, so 2 means that
    // one device item was added and 1 that none was.
    size_t items() const
    {
        size_t n = 0;
        for (const list_head *p = chunk_root.dev_items.next; p != &chunk_root.dev_items; p = p->next)
            n++;
        return n;
    }
};

TEST_F(FsBeingBuilt, AddedDeviceGetsItsFirstSuperblock)
{
    int fd = open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The size is rounded down to whole sectors: 1000000 / 4096 is 244 and a remainder, and 244 *
    // 4096 = 999424, the figure expected everywhere below. Width 8192 and alignment 4096 differ so
    // that swapping the two would show.
    ASSERT_EQ(btrfs_add_to_fsid(&trans, &root, fd, image.c_str(), 1000000, 8192, 4096, 4096), 0);

    auto *dev = list_entry(fs_devices.devices.next, btrfs_device, dev_list);
    ASSERT_NE(dev, &first); // entered at the front
    EXPECT_EQ(dev->fs_devices, &fs_devices);
    EXPECT_EQ(dev->devid, 2u);
    EXPECT_EQ(dev->total_bytes, 999424u);
    EXPECT_STREQ(dev->name, image.c_str());
    EXPECT_EQ(dev->fd, fd);
    EXPECT_EQ(dev->writeable, 1);
    EXPECT_EQ(items(), 2u);
    EXPECT_EQ(le64toh(super->total_bytes), (1ull << 30) + 999424);
    EXPECT_EQ(le64toh(super->num_devices), 2u);

    // Reads the superblock back from the image and checks it by raw byte offsets, independently of
    // the struct definitions used to write it. The device item starts at byte 201 and ends where
    // the label begins, at 299.
    std::vector<uint8_t> disk(4096);
    ASSERT_EQ(pread(fd, disk.data(), disk.size(), super_offset), 4096);
    close(fd);
    EXPECT_EQ(memcmp(&disk[32], fsid.data(), 16), 0);
    EXPECT_EQ(get_le64(&disk[48]), super_offset);
    EXPECT_EQ(memcmp(&disk[64], BTRFS_MAGIC_TEMPORARY, 8), 0);
    EXPECT_EQ(get_le64(&disk[112]), (1ull << 30) + 999424);
    EXPECT_EQ(get_le64(&disk[136]), 2u);
    EXPECT_EQ(get_le64(&disk[201]), 2u);      // devid
    EXPECT_EQ(get_le64(&disk[209]), 999424u); // total bytes
    EXPECT_EQ(get_le64(&disk[217]), 0u);      // bytes used
    EXPECT_EQ(get_le32(&disk[225]), 4096u);   // io_align
    EXPECT_EQ(get_le32(&disk[229]), 8192u);   // io_width
    EXPECT_EQ(get_le32(&disk[233]), 4096u);   // sector size
    EXPECT_EQ(get_le64(&disk[237]), 0u);      // type
    EXPECT_EQ(memcmp(&disk[267], dev->uuid, 16), 0);
    // The device's id must have been filled in, not merely copied consistently: all zeroes would
    // pass the comparison before this one.
    EXPECT_NE(memcmp(&disk[267], Id{}.data(), 16), 0);
    EXPECT_EQ(memcmp(&disk[283], fsid.data(), 16), 0); // the item's other fields as copied
    EXPECT_EQ(memcmp(&disk[299], "building", 8), 0);
    // The last 565 bytes of the block, from 3531 on, must be zero, so no stray memory reaches the
    // disk.
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 3531, disk.end()), std::vector<uint8_t>(4096 - 3531, 0));
}

TEST_F(FsBeingBuilt, AnOverflowingSizeIsRefusedWithItsMessage)
{
    // Leaves room for 1000 more bytes before the 64-bit total wraps, far less than the 999424 to
    // be added. The message shows the rounded size, which is exactly 976 * 1024.
    super->total_bytes = htole64(UINT64_MAX - 1000);
    int fd = open(image.c_str(), O_RDWR);
    int ret = 0;
    std::string err =
        capture(2, [&] { ret = btrfs_add_to_fsid(&trans, &root, fd, "/dev/x", 1000000, 4096, 4096, 4096); });
    close(fd);
    EXPECT_EQ(ret, -EOVERFLOW);
    EXPECT_EQ(err, "ERROR: adding device of 999424 (976.00KiB) bytes would exceed max file system size\n");
    // The refusal must come before anything is entered: item count, device count and device list
    // are as SetUp left them.
    EXPECT_EQ(items(), 1u);
    EXPECT_EQ(le64toh(super->num_devices), 1u);
    EXPECT_EQ(fs_devices.devices.next, &first.dev_list);
}

TEST_F(FsBeingBuilt, ASectorTooSmallForTheSuperblockIsRefused)
{
    int fd = open(image.c_str(), O_RDWR);
    // A btrfs superblock takes 4096 bytes, more than a 2048-byte sector. A sector size of zero is
    // refused with the same error, and neither call may leave a trace in the items, totals or
    // list.
    EXPECT_EQ(btrfs_add_to_fsid(&trans, &root, fd, image.c_str(), 1000000, 2048, 2048, 2048), -EINVAL);
    EXPECT_EQ(btrfs_add_to_fsid(&trans, &root, fd, image.c_str(), 1000000, 0, 0, 0), -EINVAL);
    close(fd);
    EXPECT_EQ(items(), 1u);
    EXPECT_EQ(le64toh(super->total_bytes), 1ull << 30);
    EXPECT_EQ(fs_devices.devices.next, &first.dev_list);
}

// The superblock copy and the device list are as before; the device's item stays in the
// transaction, which the caller abandons on the error.
TEST_F(FsBeingBuilt, AFailedOrShortSuperblockWriteUndoesTheDevice)
{
    // The file size limit and the ignored signal hold for a whole process, so they are set in a
    // child and do not affect the tests that follow.
    int status = run_in_child([&] {
        // By default SIGXFSZ kills a process that writes at its size limit. Ignored, it lets the
        // write return EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        int fd = open(image.c_str(), O_RDWR);
        CHILD_REQUIRE(fd >= 0);
        struct {
            rlim_t limit;
            int expect;
        } cases[] = {{super_offset, -EFBIG}, {super_offset + 100, -EIO}};
        for (auto &c : cases) {
            struct rlimit lim;
            CHILD_REQUIRE(getrlimit(RLIMIT_FSIZE, &lim) == 0);
            // Only the soft limit changes. The hard one is kept as read, so the second round may
            // raise the limit again.
            lim.rlim_cur = c.limit;
            CHILD_REQUIRE(setrlimit(RLIMIT_FSIZE, &lim) == 0);
            CHILD_REQUIRE(btrfs_add_to_fsid(&trans, &root, fd, image.c_str(), 1000000, 4096, 4096, 4096) ==
                          c.expect);
            CHILD_REQUIRE(le64toh(super->total_bytes) == 1ull << 30);
            CHILD_REQUIRE(le64toh(super->num_devices) == 1);
            CHILD_REQUIRE(fs_devices.devices.next == &first.dev_list &&
                          first.dev_list.next == &fs_devices.devices);
        }
        close(fd);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(FsBeingBuilt, MembershipByMagicAndId)
{
    Id other = random_id();
    // Membership takes both an accepted magic and the id of the file system. Each of the two
    // magics is paired with the right and with a foreign id, and the right id also comes with
    // magics that are not accepted.
    struct {
        const char *magic;
        bool same_id;
        int expect;
    } cases[] = {
        {"_BHRfS_M", true, 1},  {"!BHRfS_M", true, 1},         {"_BHRfS_M", false, 0},
        {"!BHRfS_M", false, 0}, {"\0\0\0\0\0\0\0\0", true, 0}, {"_BHRfS_X", true, 0},
    };
    for (auto &c : cases) {
        SuperFields fields;
        fields.magic = c.magic;
        fields.fsid = c.same_id ? fsid : other;
        ASSERT_TRUE(write_image(image, 1 << 20, build_superblock(fields)));
        int fd = open(image.c_str(), O_RDONLY);
        EXPECT_EQ(btrfs_device_already_in_root(&root, fd, static_cast<int>(super_offset)), c.expect)
            << c.magic << (c.same_id ? " same id" : " other id");
        close(fd);
    }
    // Too short to hold a superblock at the offset: none there.
    SuperFields fields;
    fields.fsid = fsid;
    ASSERT_TRUE(write_image(image, 1 << 20, build_superblock(fields)));
    // Leaves 100 bytes after the offset, so the read comes up short. That counts as "not a
    // member", 0, whereas a read that fails, as on descriptor -1 below, gives a negative errno
    // value.
    ASSERT_EQ(truncate(image.c_str(), super_offset + 100), 0);
    int fd = open(image.c_str(), O_RDONLY);
    EXPECT_EQ(btrfs_device_already_in_root(&root, fd, static_cast<int>(super_offset)), 0);
    close(fd);
    EXPECT_EQ(btrfs_device_already_in_root(&root, -1, static_cast<int>(super_offset)), -EBADF);
}

// ---- registration ----

TEST(Registration, WithoutTheControlDeviceNothingIsAsked)
{
    SKIP_UNLESS_MOUNT_NAMESPACES();
    int status = run_in_child([] {
        CHILD_REQUIRE(enter_private_mount_namespace());
        // An empty tmpfs over /dev hides the control node. It is mounted only after entering the
        // private namespace, so the machine's own /dev stays as it is.
        CHILD_REQUIRE(mount("fsdevtest", "/dev", "tmpfs", 0, nullptr) == 0);
        int ret = 0;
        std::string err = capture(2, [&] { ret = btrfs_register_one_device("/dev/loop0"); });
        CHILD_REQUIRE(ret == -ENOENT);
        CHILD_REQUIRE(err == "WARNING: failed to open /dev/btrfs-control, skipping device registration: "
                             "No such file or directory\n");
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(Registration, ARefusedRequestIsReportedAndEveryFailureCounted)
{
    SKIP_UNLESS_DEVICE_NODES();
    SKIP_UNLESS_MOUNT_NAMESPACES();
    // The null device in the control device's place refuses every request.
    int status = run_in_child([] {
        CHILD_REQUIRE(enter_private_mount_namespace());
        CHILD_REQUIRE(mount("fsdevtest", "/dev", "tmpfs", 0, nullptr) == 0);
        CHILD_REQUIRE(mknod("/dev/btrfs-control", S_IFCHR | 0600, makedev(1, 3)) == 0);
        int ret = 0;
        std::string err = capture(2, [&] { ret = btrfs_register_one_device("/dev/sdz"); });
        CHILD_REQUIRE(ret == -ENOTTY);
        CHILD_REQUIRE(err == "ERROR: device scan failed on '/dev/sdz': Inappropriate ioctl for device\n");

        // Two file systems are entered to show that the walk goes on after failures, both within
        // one and into the next. Three failures are expected, for /dev/a, /dev/b and /dev/c,
        // reported in list order.
        script_scanned_fs({"/dev/a", "", "/dev/b"});
        script_scanned_fs({"", "/dev/c"});
        err = capture(2, [&] { ret = btrfs_register_all_devices(); });
        CHILD_REQUIRE(ret == 3);
        CHILD_REQUIRE(err.find("'/dev/a'") < err.find("'/dev/b'") &&
                      err.find("'/dev/b'") < err.find("'/dev/c'"));
        return 0;
    });
    EXPECT_EQ(status, 0);
}

struct KernelDevices : ::testing::Test {
    TempDir dir;
    Id fsid = random_id();
    // Declared after dir and therefore destroyed before it, so the loop devices go away while the
    // directory with their images still exists.
    std::unique_ptr<LoopDevice> loops[2];
    void SetUp() override
    {
        for (int i = 0; i < 2; i++) {
            // Both images carry the same file system id and differ in device id, 1 and 2, which
            // makes them two members of one file system.
            SuperFields fields;
            fields.fsid = fsid;
            fields.devid = static_cast<uint64_t>(i + 1);
            fields.num_devices = 2;
            std::string image = dir / ("dev" + std::to_string(i));
            ASSERT_TRUE(write_image(image, 16 << 20, build_superblock(fields)));
            loops[i] = std::make_unique<LoopDevice>(image);
            // A skip here ends SetUp early, but TearDown still runs. Later slots of loops may then
            // be null, which is why TearDown tests the pointer first.
            if (!loops[i]->ok()) GTEST_SKIP() << "no loop device can be bound here";
        }
    }
    void TearDown() override
    {
        for (auto &loop : loops)
            if (loop && loop->ok()) forget_device(loop->path());
    }
};

TEST_F(KernelDevices, TheKernelRegistersACraftedDevice)
{
    if (!has_btrfs_control()) GTEST_SKIP() << "the kernel offers no btrfs control device here";
    EXPECT_EQ(btrfs_register_one_device(loops[0]->path().c_str()), 0);
    // Only the first 4087 characters reach the kernel: leading slashes pad the device's name
    // to exactly that length, and what follows would spoil it.
    std::string name = loops[1]->path().substr(1);
    // For /dev/loop1 the name without its slash has 9 characters: 4078 slashes and the name make
    // 4087, and 913 more characters bring the total to 5000. Repeated slashes resolve like a
    // single one, so the cut name still leads to the device.
    std::string padded = std::string(4087 - name.size(), '/') + name + std::string(5000 - 4087, 'x');
    ASSERT_EQ(padded.size(), 5000u);
    EXPECT_EQ(btrfs_register_one_device(padded.c_str()), 0);
    // Here the last of the 4087 characters is replaced, which names a device that does not exist.
    // The failure shows that this last character does reach the kernel.
    EXPECT_EQ(btrfs_register_one_device((padded.substr(0, 4086) + "x").c_str()), -ENOENT);
}

TEST_F(KernelDevices, RegisteringAllCountsFailuresAndSkipsNamelessDevices)
{
    if (!has_btrfs_control()) GTEST_SKIP() << "the kernel offers no btrfs control device here";
    int status = run_in_child([&] {
        // The missing path is the one failure counted. The loop device is registered with the
        // kernel, not just in the child, so TearDown still has to forget it.
        script_scanned_fs({dir / "missing", "", loops[0]->path()});
        CHILD_REQUIRE(btrfs_register_all_devices() == 1);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// ---- scanning through libblkid ----

TEST(Scan, ACacheFailureIsReportedAndRetriedAndAFullScanRunsOnce)
{
    TempDir dir;
    int status = run_in_child([&] {
        // BLKID_FILE points libblkid at a cache file in the temporary directory, so the scan
        // neither depends on the machine's cache nor changes it.
        setenv("BLKID_FILE", (dir / "blkid.tab").c_str(), 1);
        cache_failure = -ENOMEM;
        int ret = 0;
        std::string err = capture(2, [&] { ret = btrfs_scan_devices(); });
        CHILD_REQUIRE(ret == -ENOMEM);
        CHILD_REQUIRE(err == "ERROR: blkid cache get failed: Cannot allocate memory\n");
        // A failed scan must leave the flag clear, or the next call would return at once without
        // having found anything.
        CHILD_REQUIRE(btrfs_scan_done == 0);
        CHILD_REQUIRE(btrfs_scan_devices() == 0);
        CHILD_REQUIRE(btrfs_scan_done == 1);
        // The exact count holds only if no earlier test opened the cache in the parent process;
        // the other tests that scan do so in children.
        CHILD_REQUIRE(cache_calls == 2);
        CHILD_REQUIRE(btrfs_scan_devices() == 0);
        CHILD_REQUIRE(cache_calls == 2); // libblkid not reached again
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(KernelDevices, ScanFindsBothDevicesOfTheFileSystem)
{
    int status = run_in_child([&] {
        setenv("BLKID_FILE", (dir / "blkid.tab").c_str(), 1);
        CHILD_REQUIRE(btrfs_scan_devices() == 0);
        std::vector<std::string> names = scanned_names(fsid);
        CHILD_REQUIRE(names.size() == 2);
        // The order in which the devices are found is not fixed, so either one is accepted.
        CHILD_REQUIRE((names[0] == loops[0]->path() && names[1] == loops[1]->path()) ||
                      (names[0] == loops[1]->path() && names[1] == loops[0]->path()));
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(KernelDevices, ADeviceThatCannotBeScannedIsReportedAndTheScanGoesOn)
{
    // libblkid takes it for btrfs, the tools' scanner refuses its superblock's own offset.
    SuperFields fields;
    // The superblock still lies where scanners look for it, but its field for its own offset says
    // 0. This sets a device that libblkid reports apart from one the tools accept.
    fields.bytenr = 0;
    std::string image = dir / "odd";
    ASSERT_TRUE(write_image(image, 16 << 20, build_superblock(fields)));
    LoopDevice odd(image);
    if (!odd.ok()) GTEST_SKIP() << "no third loop device can be bound here";
    int status = run_in_child([&] {
        setenv("BLKID_FILE", (dir / "blkid.tab").c_str(), 1);
        int ret = -1;
        std::string err = capture(2, [&] { ret = btrfs_scan_devices(); });
        // One unreadable device does not make the scan fail: the result is 0 and both devices of
        // the fixture are listed. The message is searched for, not compared whole, since other
        // devices of the machine may add messages of their own.
        CHILD_REQUIRE(ret == 0);
        CHILD_REQUIRE(err.find("ERROR: cannot scan " + odd.path() + ": Invalid argument\n") !=
                      std::string::npos);
        CHILD_REQUIRE(scanned_names(fsid).size() == 2);
        CHILD_REQUIRE(scanned_names(fields.fsid).empty());
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(KernelDevices, AUuidOnADeviceIsNotUnique)
{
    int status = run_in_child([&] {
        setenv("BLKID_FILE", (dir / "blkid.tab").c_str(), 1);
        CHILD_REQUIRE(test_uuid_unique(id_text(fsid).c_str()) == 0);
        // The random id guards against a check that would call every id taken.
        CHILD_REQUIRE(test_uuid_unique(id_text(random_id()).c_str()) == 1);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(UuidUnique, AnUncheckedUuidIsNotCalledUnique)
{
    TempDir dir;
    int status = run_in_child([&] {
        setenv("BLKID_FILE", (dir / "blkid.tab").c_str(), 1);
        cache_failure = -ENOMEM;
        int ret = -1;
        // Captures standard output, descriptor 1, where this error is expected, unlike the scan's
        // errors on descriptor 2. Starting ret at -1 ensures that the 0 comes from the call.
        std::string out = capture(1, [&] { ret = test_uuid_unique(id_text(random_id()).c_str()); });
        CHILD_REQUIRE(ret == 0);
        CHILD_REQUIRE(out == "ERROR: lblkid cache get failed\n");
        // The injected failure was used up by the first call, so this one reaches libblkid and can
        // confirm that a fresh id is unique.
        CHILD_REQUIRE(test_uuid_unique(id_text(random_id()).c_str()) == 1);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
