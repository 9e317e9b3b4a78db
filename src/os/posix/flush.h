// The flushes of the POSIX seam: of a new file's data before its name, and
// with --sync of the files named and their folders before the run ends.
#pragma once

#include "os/file_io.h"

namespace rec2csv {

// Brings the data of the file `fd` to stable storage, with what the new
// length needs to find it; macOS's fsync stops at the drive's cache, and
// F_FULLFSYNC goes through it where the drive honours that. A file system
// that keeps nothing to flush (some FUSE ones) says so by EINVAL, ENOTSUP
// or ENOSYS, which leaves nothing undone.
bool flush_data(int fd);

// Keeps the folder `dir`, where a new name was just given, for the flush at
// the end of the run, once, where `folders` are wanted; a handle of the
// folder to reach files may not flush it, so it is opened anew for reading.
void keep_folder(named_folders& folders, int dir);

inline void note_folder(named_folders* folders, int dir) {
  if (folders != nullptr && folders->wanted) keep_folder(*folders, dir);
}

// Brings the file `fd`, which has a name, to stable storage with that name
// and its length, for a file system that logs nothing of a file flushed
// while it had none.
bool flush_named(int fd);

}  // namespace rec2csv
