// The C library reads login records in the layout it was built with (on 32-bit glibc, a 32-bit
// time even in a program built for a 64-bit time_t), so this unit writes them in that layout.
#undef _TIME_BITS
#include "login_records.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <utmp.h>

bool add_login_record(const char *user, int64_t when)
{
    struct utmp ut {
    };
    ut.ut_type = USER_PROCESS;
    ut.ut_pid = 1;
    strncpy(ut.ut_user, user, sizeof ut.ut_user);
    strncpy(ut.ut_line, "pts/9", sizeof ut.ut_line);
    ut.ut_tv.tv_sec = static_cast<decltype(ut.ut_tv.tv_sec)>(when);
    int fd = open(_PATH_UTMP, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, &ut, sizeof ut) == static_cast<ssize_t>(sizeof ut);
    return close(fd) == 0 && ok;
}
