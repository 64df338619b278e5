/* Path predicates and name resolution for the btrfs tools: file kinds by stat, mount points by
 * the mount table, loop devices seen through to their backing files, device-mapper names. */
#include "path-utils.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <limits.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

constexpr unsigned loop_major = 7;

int stat_kind(const char *path, mode_t kind)
{
    struct stat st;
    if (stat(path, &st) < 0) return -errno;
    return (st.st_mode & S_IFMT) == kind ? 1 : 0;
}

const char *last_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int is_loop_device(const char *path)
{
    struct stat st;
    if (stat(path, &st) < 0) return -errno;
    // The major number decides: st_rdev / 256 would miss loop devices from minor 256 on, whose
    // minor bits lie above the low byte.
    return S_ISBLK(st.st_mode) && major(st.st_rdev) == loop_major ? 1 : 0;
}

/* Leaves the backing file's name in file (PATH_MAX bytes); 0 or a negative errno value. */
int resolve_loop_device(const char *device, char *file)
{
    char real[PATH_MAX];
    if (!realpath(device, real)) return -errno;
    char sysfs[PATH_MAX];
    if (snprintf(sysfs, sizeof sysfs, "/sys/block/%s/loop/backing_file", last_component(real)) >=
        static_cast<int>(sizeof sysfs))
        return -ENAMETOOLONG;

    file[0] = '\0';
    FILE *f = fopen(sysfs, "r");
    if (f) {
        char format[20];
        snprintf(format, sizeof format, "%%%i[^\n]", PATH_MAX - 1);
        errno = 0;
        int got = fscanf(f, format, file);
        int err = errno;
        fclose(f);
        // End of file or an empty line fill nothing in, often with errno still 0: neither may
        // pass for a name.
        if (got != 1) {
            file[0] = '\0';
            return err ? -err : -EIO;
        }
        return 0;
    }
    if (errno != ENOENT) return -errno;

    int fd = open(device, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -errno;
    struct loop_info64 info;
    memset(&info, 0, sizeof info);
    int ret = 0;
    if (ioctl(fd, LOOP_GET_STATUS64, &info) < 0) {
        ret = -errno;
    } else {
        // The kernel keeps only LO_NAME_SIZE bytes of the name its binder gave it.
        memcpy(file, info.lo_file_name, LO_NAME_SIZE);
        file[LO_NAME_SIZE] = '\0';
    }
    close(fd);
    return ret;
}

/* Replaces a loop device's name by its backing file's; 0 (name set) or a negative errno. */
int see_through_loop(const char *path, char *resolved, const char **name)
{
    *name = path;
    int ret = is_loop_device(path);
    if (ret <= 0) return ret;
    ret = resolve_loop_device(path, resolved);
    // Without the right to read the backing file's name the device is compared as itself:
    // refused by the file modes (an unprivileged caller, sysfs absent or closed to it, then the
    // root-only device node) or by a policy.
    if (ret == -EPERM || ret == -EACCES) return 0;
    if (ret < 0) return ret;
    *name = resolved;
    return 0;
}

} // namespace

extern "C" {

int path_is_block_device(const char *path)
{
    return stat_kind(path, S_IFBLK);
}

int path_is_reg_file(const char *path)
{
    return stat_kind(path, S_IFREG);
}

int path_is_dir(const char *path)
{
    return stat_kind(path, S_IFDIR);
}

int path_exists(const char *path)
{
    struct stat st;
    if (stat(path, &st) < 0) return errno == ENOENT ? 0 : -errno;
    return 1;
}

int path_is_reg_or_block_device(const char *path)
{
    struct stat st;
    if (stat(path, &st) < 0) return errno == ENOENT ? 0 : -errno;
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ? 1 : 0;
}

int path_is_mount_point(const char *path)
{
    FILE *table = setmntent("/proc/self/mounts", "r");
    if (!table) return -1;
    // getmntent_r decodes the table's octal escapes (a space is \040) and keeps no shared
    // state, so the test is safe from any thread.
    struct mntent entry;
    char line[4 * PATH_MAX];
    int found = 0;
    while (getmntent_r(table, &entry, line, sizeof line)) {
        if (strcmp(entry.mnt_dir, path) == 0) {
            found = 1;
            break;
        }
    }
    endmntent(table);
    return found;
}

int is_same_loop_file(const char *a, const char *b)
{
    char resolved_a[PATH_MAX];
    char resolved_b[PATH_MAX];
    const char *name_a;
    const char *name_b;
    int ret = see_through_loop(a, resolved_a, &name_a);
    if (ret == -ENOENT) return 0;
    if (ret < 0) return ret;
    ret = see_through_loop(b, resolved_b, &name_b);
    if (ret == -ENOENT) return 0;
    if (ret < 0) return ret;

    char real_a[PATH_MAX];
    char real_b[PATH_MAX];
    if (!realpath(name_a, real_a)) __strncpy_null(real_a, name_a, sizeof real_a);
    if (!realpath(name_b, real_b)) __strncpy_null(real_b, name_b, sizeof real_b);
    if (strcmp(real_a, real_b) == 0) return 1;

    struct stat st_a;
    struct stat st_b;
    if (stat(name_a, &st_a) < 0 || stat(name_b, &st_b) < 0) return errno == ENOENT ? 0 : -errno;
    if (S_ISBLK(st_a.st_mode) && S_ISBLK(st_b.st_mode) && st_a.st_rdev == st_b.st_rdev) return 1;
    if (st_a.st_dev == st_b.st_dev && st_a.st_ino == st_b.st_ino) return 1;
    return 0;
}

char *canonicalize_dm_name(const char *name)
{
    if (!name || !*name) return nullptr;
    char sysfs[PATH_MAX];
    if (snprintf(sysfs, sizeof sysfs, "/sys/block/%s/dm/name", name) >= static_cast<int>(sizeof sysfs))
        return nullptr;
    FILE *f = fopen(sysfs, "r");
    if (!f) return nullptr;
    char *result = nullptr;
    char line[PATH_MAX];
    if (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        if (len >= 2) {
            // Only a newline is cut: a name without one keeps its last character.
            if (line[len - 1] == '\n') line[len - 1] = '\0';
            char mapper[PATH_MAX];
            if (snprintf(mapper, sizeof mapper, "/dev/mapper/%s", line) < static_cast<int>(sizeof mapper) &&
                access(mapper, F_OK) == 0)
                result = strdup(mapper);
        }
    }
    fclose(f);
    return result;
}

char *canonicalize_path(const char *path)
{
    if (!path || !*path) return nullptr;
    char *real = realpath(path, nullptr);
    if (!real) return strdup(path);
    const char *last = strrchr(real, '/');
    if (last && strncmp(last, "/dm-", 4) == 0 && isdigit(static_cast<unsigned char>(last[4]))) {
        char *dm = canonicalize_dm_name(last + 1);
        if (dm) {
            free(real);
            return dm;
        }
    }
    return real;
}

char *__strncpy_null(char *dest, const char *src, size_t n)
{
    strncpy(dest, src, n);
    if (n > 0) dest[n - 1] = '\0';
    return dest;
}

int arg_copy_path(char *dest, const char *src, int destlen)
{
    size_t len = strlen(src);
    if (len >= PATH_MAX || destlen <= 0 || len >= static_cast<size_t>(destlen)) return -ENAMETOOLONG;
    __strncpy_null(dest, src, static_cast<size_t>(destlen));
    return 0;
}

int test_issubvolname(const char *name)
{
    return name[0] != '\0' && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

} // extern "C"
