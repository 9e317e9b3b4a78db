// What kind of file system a file of the POSIX seam lives on.
#pragma once

#include <sys/types.h>

namespace rec2csv {

// The type of the file system of `fd`, whose device is `device`, as
// fstatfs() tells it, or 0 where it cannot; each thread asks once for each
// device it meets in turn.
// Example: file_system_type(fd, info.st_dev) for a file on tmpfs ->
// TMPFS_MAGIC, and again for the next file there without asking.
unsigned long file_system_type(int fd, dev_t device);

// Whether the file systems of `type` carry access by POSIX ACLs alone and
// keep no other kind of ACL for any file: ext4, XFS, Btrfs and tmpfs.
bool keeps_posix_acls_alone(unsigned long type);

// Whether the file systems of `type` are held in memory alone (tmpfs,
// ramfs), whose flushes cost nothing.
bool held_in_memory(unsigned long type);

}  // namespace rec2csv
