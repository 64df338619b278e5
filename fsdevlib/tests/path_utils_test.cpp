// Path utilities on real objects: files, directories, device nodes, FIFOs, hard links, loop
// devices bound by the test, and, in private mount namespaces, made-up sysfs and /dev trees for
// loop and device-mapper names that this machine does not have.
#include <gtest/gtest.h>

#include <grp.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <memory>
#include <string>

#include "path-utils.h"
#include "test_support.h"

using namespace fsdevtest;

namespace
{

// Creates one object of each kind in a fresh temporary directory. A failed assertion or a skip in
// SetUp keeps the test body from running, so the body can rely on all four objects being there.
struct PathKinds : ::testing::Test {
    TempDir dir;
    // These initializers use dir, and members are initialized in declaration order, so dir has to
    // stay declared above them.
    std::string file = dir / "file", subdir = dir / "dir", block = dir / "block", fifo = dir / "fifo";
    void SetUp() override
    {
        SKIP_UNLESS_DEVICE_NODES();
        ASSERT_FALSE(dir.path.empty());
        ASSERT_TRUE(write_file(file, "x"));
        ASSERT_EQ(mkdir(subdir.c_str(), 0755), 0);
        // mknod just records the device number in the node, so no loop device 200 has to exist for
        // the kind checks.
        ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
};

TEST_F(PathKinds, PredicatesAgreeWithTheObjects)
{
    // The kind predicates give 1, 0 or a negative errno. A missing name is -ENOENT to the first
    // three, yet a plain 0 to path_exists and path_is_reg_or_block_device. A file used as a
    // directory is -ENOTDIR to all five.
    struct {
        std::string path;
        int block, reg, dir, exists, reg_or_block;
    } cases[] = {
        {file, 0, 1, 0, 1, 1},
        {subdir, 0, 0, 1, 1, 0},
        {block, 1, 0, 0, 1, 1},
        {fifo, 0, 0, 0, 1, 0},
        {dir / "missing", -ENOENT, -ENOENT, -ENOENT, 0, 0},
        {file + "/under", -ENOTDIR, -ENOTDIR, -ENOTDIR, -ENOTDIR, -ENOTDIR},
    };
    for (auto &c : cases) {
        const char *p = c.path.c_str();
        EXPECT_EQ(path_is_block_device(p), c.block) << p;
        EXPECT_EQ(path_is_reg_file(p), c.reg) << p;
        EXPECT_EQ(path_is_dir(p), c.dir) << p;
        EXPECT_EQ(path_exists(p), c.exists) << p;
        EXPECT_EQ(path_is_reg_or_block_device(p), c.reg_or_block) << p;
    }
}

TEST(MountPoint, ComparesTheTableTextExactly)
{
    TempDir dir;
    EXPECT_EQ(path_is_mount_point("/"), 1);
    EXPECT_EQ(path_is_mount_point("/proc"), 1);
    // The table lists "/proc", and the text is compared as it stands, so the trailing slash makes
    // this a miss although both spellings reach the same directory.
    EXPECT_EQ(path_is_mount_point("/proc/"), 0);
    EXPECT_EQ(path_is_mount_point(dir.path.c_str()), 0);
}

TEST(MountPoint, DecodesEscapedNamesAndReportsAMissingTable)
{
    SKIP_UNLESS_MOUNT_NAMESPACES();
    TempDir dir;
    // The kernel writes a space in the mount table as the escape \040, so this directory is found
    // only if the table's text is decoded before the comparison.
    std::string spaced = dir / "with space";
    ASSERT_EQ(mkdir(spaced.c_str(), 0755), 0);
    // The mounts are made in a child with its own mount namespace, so they neither outlive it nor
    // disturb the other tests of this process.
    int status = run_in_child([&] {
        CHILD_REQUIRE(enter_private_mount_namespace());
        CHILD_REQUIRE(mount("fsdevtest", spaced.c_str(), "tmpfs", 0, nullptr) == 0);
        CHILD_REQUIRE(path_is_mount_point(spaced.c_str()) == 1);
        // The table is out of reach once /proc is covered.
        CHILD_REQUIRE(mount("fsdevtest", "/proc", "tmpfs", 0, nullptr) == 0);
        // "/" is still mounted, so -1 here tells an unreadable table apart from 0, which means
        // that the path is not listed.
        CHILD_REQUIRE(path_is_mount_point("/") == -1);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(SameFile, NamesOfOneFile)
{
    TempDir dir;
    std::string a = dir / "a", b = dir / "b", link = dir / "link", other = dir / "other";
    ASSERT_TRUE(write_file(a, "a"));
    ASSERT_TRUE(write_file(other, "o"));
    // The global qualifier is needed because the local string named link hides the function.
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
    EXPECT_EQ(is_same_loop_file(a.c_str(), b.c_str()), 1);    // hard links
    EXPECT_EQ(is_same_loop_file(link.c_str(), a.c_str()), 1); // symbolic link
    EXPECT_EQ(is_same_loop_file(a.c_str(), other.c_str()), 0);
    // A missing name on either side counts as "not the same file" and gives 0, while other lookup
    // failures, such as -ENOTDIR below, come back as errors.
    EXPECT_EQ(is_same_loop_file((dir / "missing").c_str(), a.c_str()), 0);
    EXPECT_EQ(is_same_loop_file(a.c_str(), (dir / "missing").c_str()), 0);
    EXPECT_EQ(is_same_loop_file((a + "/under").c_str(), a.c_str()), -ENOTDIR);
}

// Provides an image of 1 MiB to bind a loop device to, and a second file that is never bound, for
// the comparisons that must fail.
struct LoopImage : ::testing::Test {
    TempDir dir;
    std::string image = dir / "img";
    std::string other = dir / "other";
    void SetUp() override
    {
        ASSERT_TRUE(write_image(image, 1 << 20, {}));
        ASSERT_TRUE(write_file(other, "o"));
    }
};

TEST_F(LoopImage, LoopDeviceIsTheImageItIsBoundTo)
{
    LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no loop device can be bound here";
    // The loop device may be either argument, so both orders are checked.
    EXPECT_EQ(is_same_loop_file(loop.path().c_str(), image.c_str()), 1);
    EXPECT_EQ(is_same_loop_file(image.c_str(), loop.path().c_str()), 1);
    EXPECT_EQ(is_same_loop_file(loop.path().c_str(), other.c_str()), 0);
    EXPECT_EQ(is_same_loop_file(loop.path().c_str(), loop.path().c_str()), 1);

    // Without sysfs the kernel is asked for the name the device was bound under.
    int status = run_in_child([&] {
        CHILD_REQUIRE(enter_private_mount_namespace());
        // An empty tmpfs over /sys hides the backing_file entry, which forces the lookup onto its
        // other source, the device itself.
        CHILD_REQUIRE(mount("fsdevtest", "/sys", "tmpfs", 0, nullptr) == 0);
        CHILD_REQUIRE(is_same_loop_file(loop.path().c_str(), image.c_str()) == 1);
        CHILD_REQUIRE(is_same_loop_file(loop.path().c_str(), other.c_str()) == 0);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(LoopImage, LoopDevicesFromMinor256OnAreSeenThrough)
{
    // Minor numbers from 256 on lie above the low byte of the device number.
    LoopDevice loop(image, 300 + static_cast<int>(getpid() % 500), dir.path);
    // The number asked for lies between 300 and 799, and taking it from the process id makes a
    // clash between parallel runs less likely. Minor 300 is 256 + 44, so a lookup that kept just
    // the low byte would ask about loop 44 and miss the image.
    if (!loop.ok()) GTEST_SKIP() << "no loop device of a chosen number can be added here";
    EXPECT_EQ(is_same_loop_file(loop.path().c_str(), image.c_str()), 1);
}

TEST(SameFile, AnEmptyBackingFileNameIsAnErrorNotAMatch)
{
    SKIP_UNLESS_DEVICE_NODES();
    SKIP_UNLESS_MOUNT_NAMESPACES();
    TempDir dir;
    std::string node = dir / "loop5";
    std::string image = dir / "img";
    ASSERT_TRUE(write_file(image, ""));
    // The number 7:5 matches the made-up loop5 directory below. No real loop device is needed,
    // since the answers come from the sysfs text.
    ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 5)), 0);
    int status = run_in_child([&] {
        CHILD_REQUIRE(enter_private_mount_namespace());
        CHILD_REQUIRE(mount("fsdevtest", "/sys", "tmpfs", 0, nullptr) == 0);
        CHILD_REQUIRE(make_dirs("/sys/block/loop5/loop"));
        CHILD_REQUIRE(write_file("/sys/block/loop5/loop/backing_file", ""));
        CHILD_REQUIRE(is_same_loop_file(node.c_str(), image.c_str()) == -EIO);
        // A lone newline leaves an empty name once the line end is cut, so it has to end in the
        // same error as an empty file.
        CHILD_REQUIRE(write_file("/sys/block/loop5/loop/backing_file", "\n"));
        CHILD_REQUIRE(is_same_loop_file(node.c_str(), image.c_str()) == -EIO);
        // With a real name in the same entry the comparison succeeds, which shows that the two
        // errors before came from the empty text and not from the setup.
        CHILD_REQUIRE(write_file("/sys/block/loop5/loop/backing_file", image + "\n"));
        CHILD_REQUIRE(is_same_loop_file(node.c_str(), image.c_str()) == 1);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// From here on every open in this process fails with EPERM, as under a policy that denies it.
bool deny_opens_with_eperm()
{
    // Jump offsets count from the following instruction. A match on the first test skips two, over
    // the second test and the ALLOW, and a match on the second skips one, so both land on the
    // EPERM return; other calls fall through to ALLOW. Where __NR_open does not exist, openat is
    // tested twice so that the offsets stay valid. Adding or removing an instruction means
    // recounting them.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_open
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 2, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without CAP_SYS_ADMIN the kernel accepts a filter only after no_new_privs is set, so this
    // order matters. Neither step can be undone, so this belongs in a child process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

bool become_nobody()
{
    // The groups go first, because a process that has given up user id 0 may no longer change
    // them. Setting the real, effective and saved ids together leaves no way back to root, so this
    // too must run in a child.
    return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
           setresuid(65534, 65534, 65534) == 0;
}

// A caller that may not read a loop device's backing file, whether refused by the file modes
// (EACCES) or by a policy (EPERM), still gets its comparison, with the device as its own name.
TEST(SameFile, ABackingFileOutOfReachComparesTheDeviceItself)
{
    SKIP_UNLESS_DEVICE_NODES();
    SKIP_UNLESS_MOUNT_NAMESPACES();
    TempDir dir;
    // The unprivileged child has to pass through this directory; without search permission the
    // comparison would already fail on the paths and never reach the backing file.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    std::string node = dir / "loop5", alias = dir / "alias", image = dir / "img";
    ASSERT_TRUE(write_file(image, ""));
    // Mode 0600 is what makes the node itself refuse the unprivileged child when sysfs has no
    // entry.
    ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 5)), 0);
    ASSERT_EQ(symlink(node.c_str(), alias.c_str()), 0);
    enum Sysfs { no_entry, root_only_entry };
    struct {
        const char *how;
        Sysfs sysfs;
        bool (*drop)();
    } cases[] = {
        {"unprivileged, no sysfs: the device node refuses", no_entry, become_nobody},
        {"unprivileged, sysfs entry readable by root only", root_only_entry, become_nobody},
        {"opens denied by policy", no_entry, deny_opens_with_eperm},
    };
    for (auto &c : cases) {
        int status = run_in_child([&] {
            CHILD_REQUIRE(enter_private_mount_namespace());
            CHILD_REQUIRE(mount("fsdevtest", "/sys", "tmpfs", 0, nullptr) == 0);
            if (c.sysfs == root_only_entry) {
                CHILD_REQUIRE(make_dirs("/sys/block/loop5/loop"));
                // The entry names the image, so reading it would give 1. The 0 expected below
                // therefore shows that the text was out of reach and the device stood for itself.
                CHILD_REQUIRE(write_file("/sys/block/loop5/loop/backing_file", image + "\n"));
                CHILD_REQUIRE(chmod("/sys/block/loop5/loop/backing_file", 0400) == 0);
            }
            // The privilege is dropped last, since the mounts, the file writes and the chmod above
            // need it. The value 200 is set apart to mean "cannot be tried here".
            if (!c.drop()) return 200; // this machine cannot take the privilege away
            CHILD_REQUIRE(is_same_loop_file(node.c_str(), image.c_str()) == 0);
            CHILD_REQUIRE(is_same_loop_file(image.c_str(), node.c_str()) == 0);
            // The alias resolves to the same node, so the device still matches itself when its
            // backing file cannot be learned.
            CHILD_REQUIRE(is_same_loop_file(alias.c_str(), node.c_str()) == 1);
            return 0;
        });
        // Skipping one case with continue lets the remaining ones run, whereas GTEST_SKIP would
        // end the whole test.
        if (status == 200) { // under an emulator that has no filters, for one
            printf("skipped: %s: cannot drop the privilege here\n", c.how);
            continue;
        }
        EXPECT_EQ(status, 0) << c.how;
    }
}

std::string take(char *s)
{
    // Takes ownership of the malloc'ed result and frees it after the copy is made. A null pointer
    // becomes the text "(null)", because building a std::string from null is undefined, and so the
    // tests can compare both outcomes as strings.
    std::unique_ptr<char, decltype(&free)> owned(s, free);
    return s ? std::string(s) : std::string("(null)");
}

TEST(DeviceMapper, NamesComeFromSysfsAndMustExistUnderDevMapper)
{
    SKIP_UNLESS_DEVICE_NODES();
    SKIP_UNLESS_MOUNT_NAMESPACES();
    TempDir dir;
    // The name starts like a mapper device but has no number after "dm-", so it must come back as
    // an ordinary path.
    std::string dm_letter = dir / "dm-x";
    ASSERT_TRUE(write_file(dm_letter, ""));
    int status = run_in_child([&] {
        CHILD_REQUIRE(enter_private_mount_namespace());
        CHILD_REQUIRE(mount("fsdevtest", "/sys", "tmpfs", 0, nullptr) == 0);
        CHILD_REQUIRE(mount("fsdevtest", "/dev", "tmpfs", 0, nullptr) == 0);
        CHILD_REQUIRE(make_dirs("/sys/block/dm-0/dm") && make_dirs("/sys/block/dm-1/dm") &&
                      make_dirs("/sys/block/dm-2/dm") && make_dirs("/sys/block/dm-3/dm"));
        CHILD_REQUIRE(write_file("/sys/block/dm-0/dm/name", "vg-root\n"));
        CHILD_REQUIRE(write_file("/sys/block/dm-1/dm/name", "\n"));
        CHILD_REQUIRE(write_file("/sys/block/dm-2/dm/name", "vg-gone\n"));
        // This name has no newline at its end. Cutting the last byte blindly would turn "vg-rootX"
        // into "vg-root", and as both nodes exist below, the mistake would show up as a wrong path
        // instead of a null.
        CHILD_REQUIRE(write_file("/sys/block/dm-3/dm/name", "vg-rootX"));
        CHILD_REQUIRE(make_dirs("/dev/mapper"));
        CHILD_REQUIRE(mknod("/dev/dm-0", S_IFBLK | 0600, makedev(253, 0)) == 0);
        // The link target is relative and resolves inside /dev, so the link leads to dm-0 and from
        // there to the mapper name.
        CHILD_REQUIRE(symlink("dm-0", "/dev/root-link") == 0);
        CHILD_REQUIRE(write_file("/dev/mapper/vg-root", "") && write_file("/dev/mapper/vg-rootX", ""));

        CHILD_REQUIRE(take(canonicalize_path("/dev/dm-0")) == "/dev/mapper/vg-root");
        CHILD_REQUIRE(take(canonicalize_path("/dev/root-link")) == "/dev/mapper/vg-root");
        CHILD_REQUIRE(take(canonicalize_dm_name("dm-0")) == "/dev/mapper/vg-root");
        CHILD_REQUIRE(take(canonicalize_dm_name("dm-1")) == "(null)"); // too short
        CHILD_REQUIRE(take(canonicalize_dm_name("dm-2")) == "(null)"); // no such mapper node
        CHILD_REQUIRE(take(canonicalize_dm_name("dm-9")) == "(null)"); // no sysfs entry
        CHILD_REQUIRE(take(canonicalize_dm_name("")) == "(null)");
        CHILD_REQUIRE(take(canonicalize_dm_name(nullptr)) == "(null)");
        // Only a newline is cut from the name.
        CHILD_REQUIRE(take(canonicalize_dm_name("dm-3")) == "/dev/mapper/vg-rootX");
        CHILD_REQUIRE(take(canonicalize_path(dm_letter.c_str())) == dm_letter);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(CanonicalPath, RealPathOrTheTextUnchanged)
{
    TempDir dir;
    std::string file = dir / "file";
    ASSERT_TRUE(write_file(file, ""));
    // The expected text is the path as dir spells it, so this holds as long as the temporary
    // directory's own path contains no symbolic link.
    EXPECT_EQ(take(canonicalize_path((dir / "./file").c_str())), file);
    // A path that cannot be resolved is returned as given, while an empty or null one gives null.
    EXPECT_EQ(take(canonicalize_path("relative/missing")), "relative/missing");
    EXPECT_EQ(take(canonicalize_path("")), "(null)");
    EXPECT_EQ(take(canonicalize_path(nullptr)), "(null)");
}

TEST(BoundedCopies, StrncpyNullAlwaysTerminates)
{
    char buf[8];
    // The filler makes untouched bytes visible and leaves no zero byte by chance, so a missing
    // terminator cannot go unnoticed.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(__strncpy_null(buf, "abc", 0), buf);
    EXPECT_EQ(buf[0], 'x'); // nothing written
    __strncpy_null(buf, "abc", 1);
    EXPECT_STREQ(buf, "");
    // Eight bytes hold seven characters and the terminator, so the copy stops after "g".
    __strncpy_null(buf, "abcdefghij", sizeof buf);
    EXPECT_STREQ(buf, "abcdefg");
    __strncpy_null(buf, "ab", sizeof buf);
    EXPECT_STREQ(buf, "ab");
}

TEST(BoundedCopies, ArgCopyPathRefusesWhatDoesNotFit)
{
    // The buffer is larger than PATH_MAX, so the last refusal below comes from the path limit and
    // not from the size passed in.
    char dest[PATH_MAX + 10];
    // Nine characters need ten bytes with the terminator: size 9 is refused and size 10 just fits.
    EXPECT_EQ(arg_copy_path(dest, "123456789", 9), -ENAMETOOLONG);
    EXPECT_EQ(arg_copy_path(dest, "123456789", 10), 0);
    EXPECT_STREQ(dest, "123456789");
    std::string longest(PATH_MAX - 1, 'a'), too_long(PATH_MAX, 'a');
    EXPECT_EQ(arg_copy_path(dest, longest.c_str(), sizeof dest), 0);
    EXPECT_EQ(strlen(dest), longest.size());
    EXPECT_EQ(arg_copy_path(dest, too_long.c_str(), sizeof dest), -ENAMETOOLONG);
}

TEST(SubvolumeNames, Table)
{
    // Only the exact names "." and ".." are refused, along with the empty name and names holding a
    // slash; further dots, a leading dot and spaces are allowed.
    struct {
        const char *name;
        int ok;
    } cases[] = {{"a/b", 0}, {"/", 0},   {".", 0},     {"..", 0},
                 {"", 0},    {"...", 1}, {".snap", 1}, {"snap shot", 1}};
    for (auto &c : cases)
        EXPECT_EQ(test_issubvolname(c.name), c.ok) << '"' << c.name << '"';
}

} // namespace
