// Flushing new files and the folders that received their names.
#include "os/posix/flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "os/file_io.h"
#include "os/handle.h"
#include "os/posix/resolve.h"

namespace rec2csv {

// Brings the data of the file `fd` to stable storage, with what the new
// length needs to find it; macOS's fsync stops at the drive's cache, and
// F_FULLFSYNC goes through it where the drive honours that. A file system
// that keeps nothing to flush (some FUSE ones) says so by EINVAL, ENOTSUP
// or ENOSYS, which leaves nothing undone.
bool flush_data(int fd) {
#ifdef F_FULLFSYNC
  if (fcntl(fd, F_FULLFSYNC) == 0) return true;
  const int flushed = fsync(fd);
#else
  const int flushed = fdatasync(fd);
#endif
  return flushed == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
}

bool flush_named(int fd) {
#ifdef F_FULLFSYNC
  if (fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  return fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP ||
         errno == ENOSYS;
}

bool flush_folders(named_folders& folders) {
  bool all = true;
  for (const named_folders::folder& f : folders.held) {
    if (!f.handle.valid() || (fsync(f.handle.get()) != 0 && errno != EINVAL)) {
      all = false;
    }
  }
  folders.held.clear();
  return all;
}

// Keeps the folder `dir`, where a new name was just given, for the flush at
// the end of the run, once; a handle of the folder to reach files may not
// flush it, so it is opened anew for reading.
void keep_folder(named_folders& folders, int dir) {
  struct stat info;
  if (fstatat(dir, ".", &info, 0) != 0) {
    folders.held.push_back({unique_fd(), 0, 0});
    return;
  }
  const auto device = static_cast<std::uint64_t>(info.st_dev);
  const auto inode = static_cast<std::uint64_t>(info.st_ino);
  if (std::any_of(folders.held.begin(), folders.held.end(),
                  [&](const named_folders::folder& f) {
                    return f.device == device && f.inode == inode;
                  })) {
    return;
  }
  folders.held.push_back({unique_fd(open_for_listing(dir)), device, inode});
}

}  // namespace rec2csv
