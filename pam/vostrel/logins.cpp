// The current login records, read through the C library. Its login-record functions keep the
// record layout they were built with: on 32-bit glibc that is a 32-bit time even where the rest
// of the module is built for a 64-bit time_t, and a record seen through the 64-bit layout has
// its time in the wrong place. This unit therefore sees the records in the library's own layout.
#undef _TIME_BITS
#include <string.h>
#include <utmp.h>

#include "internal.h"

int64_t oldest_login(const char *ruser)
{
    int64_t oldest = -1;
    setutent();
    while (struct utmp *ut = getutent()) {
        if (ut->ut_type != USER_PROCESS || strncmp(ruser, ut->ut_user, sizeof ut->ut_user) != 0) continue;
        const int64_t t = ut->ut_tv.tv_sec;
        if (oldest < 0 || t < oldest) oldest = t;
    }
    endutent();
    return oldest;
}
