/* Export marker of fsdevlib: the names that the btrfs tools call. */
#ifndef FSDEVLIB_API_H
#define FSDEVLIB_API_H

#if defined(FSDEVLIB_BUILDING)
#define FSDEVLIB_API __attribute__((visibility("default")))
#else
#define FSDEVLIB_API
#endif

#endif
