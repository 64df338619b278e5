/* What the parts of the identity-mapping library stand-in share. */
#ifndef NFSIDMAP_INTERNAL_H
#define NFSIDMAP_INTERNAL_H

#include "nfsidmap/idmap.h"

#include <cerrno>

namespace nfsidmap
{

// 0, -ENOENT for a file that cannot be read, -EINVAL for a malformed one.
int conf_load(const char *path);
void conf_clear();

} // namespace nfsidmap

#endif
