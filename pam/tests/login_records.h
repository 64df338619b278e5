// Login records for the tests of vostrel, written in the C library's own record layout.
#pragma once

#include <stdint.h>

// Appends a logged-in record of the user, logged in at the given time, to the login records.
// False when the file could not be written.
bool add_login_record(const char *user, int64_t when);
