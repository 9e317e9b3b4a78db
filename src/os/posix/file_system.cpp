// What kind of file system a file lives on, asked once for each device a
// thread meets in turn rather than once for each file.
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "os/posix/file_system.h"

namespace rec2csv {

#ifdef __linux__

unsigned long file_system_type(int fd, dev_t device) {
  // The records of a run mostly share one folder, and each thread keeps
  // the answer for the last device it met.
  struct last_device {
    bool known = false;
    dev_t device = 0;
    unsigned long type = 0;
  };
  thread_local last_device last;
  if (last.known && last.device == device) return last.type;
  struct statfs where;
  if (fstatfs(fd, &where) != 0) return 0;
  last = {true, device, static_cast<unsigned long>(where.f_type)};
  return last.type;
}

bool keeps_posix_acls_alone(unsigned long type) {
  return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC ||
         type == BTRFS_SUPER_MAGIC || type == TMPFS_MAGIC;
}

bool held_in_memory(unsigned long type) {
  return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
}

#else

// Elsewhere no kind is told, and every file is treated alike.
unsigned long file_system_type(int, dev_t) { return 0; }
bool keeps_posix_acls_alone(unsigned long) { return false; }
bool held_in_memory(unsigned long) { return false; }

#endif

}  // namespace rec2csv
