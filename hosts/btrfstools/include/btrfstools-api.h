/* Export marker of the btrfs tools stand-in: what the tools offer to the code linked into them. */
#ifndef BTRFSTOOLS_API_H
#define BTRFSTOOLS_API_H

#if defined(BTRFSTOOLS_BUILDING)
#define BTRFSTOOLS_API __attribute__((visibility("default")))
#else
#define BTRFSTOOLS_API
#endif

#endif
