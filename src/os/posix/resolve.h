// The resolver of the POSIX seam and the rule it keeps: how a folder is
// reached by its path and a file by its leaf in that folder, following no
// link but one of the caller's or root's, and nothing opened waiting. Every
// other file of the seam reaches names through these.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "os/handle.h"

namespace rec2csv {

// A directory is opened only to reach the files in it, which needs no
// permission to list it where the system offers that.
#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr int existing_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Whether two states are of one file.
inline bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// The rule of what a run may reach through a name it did not create: a
// regular file or a directory as the system's permissions allow, anything
// else only where its owner is the caller or root.
bool may_reach(const struct stat& object);

// Reads the symbolic link `leaf` in `dir` into `text`, ended by a zero
// byte, where the rule lets the run follow it: a link of the caller's or
// root's, whose text fits. False otherwise.
bool read_trusted_link(int dir, const char* leaf, char (&text)[4096]);

// An existing file a run reads or writes: where the links the rule lets it
// follow lead, opened (fd valid) or not there yet (`present` false). `dir`
// is the record's directory, or `followed`, one a link led to.
struct target {
  int dir;
  const char* leaf;
  unique_fd followed;
  unique_fd fd;
  bool readable = true;
  bool present = false;
  struct stat info;    // set where the file is opened, and read only then
  char text[2][4096];  // the texts of the links followed, in turn
};

enum class access_for { reading, writing };

// Opens what `t.leaf` in `t.dir` names, for reading, or for writing and if
// it may be for reading too, following the links the rule lets the run
// follow, each relative to the directory that holds it. Nothing opened can
// wait: a FIFO without a writer or reader opens at once. False when the
// file is refused, by the rule or by the system.
bool open_target(target& t, access_for use);

// Makes the reads and writes of `fd`, opened without waiting, wait again.
bool clear_nonblocking(int fd);

// The one resolver of the seam: opens the folder `path` (parts separated
// by '/'; one starting with '/' from the root, else from `start`, a folder's
// handle or AT_FDCWD; empty for `start` itself) one part at a time, without
// waiting, where no part is a link but one of the caller's or root's, which
// is followed from the folder that holds it; the handle is checked to be a
// folder's. Where the kernel has openat2(), a name without links is opened
// in one call that follows none. The handle reaches files only (O_PATH)
// where the system offers that; -1 with errno set where it fails.
// Example: with data/ a folder and l a link of another user's to it,
// resolve_folder(AT_FDCWD, "data/") -> a handle of data/;
// resolve_folder(AT_FDCWD, "l/") -> -1 with errno ELOOP or ENOTDIR.
int resolve_folder(int start, std::string_view path);

// Opens the folder `dir`, a handle that may only reach its files, again for
// reading: to list it, read its attributes or flush it. -1 with errno set
// where it cannot. Example: open_for_listing(AT_FDCWD) -> a descriptor of
// the working directory that fdopendir() takes.
int open_for_listing(int dir);

}  // namespace rec2csv
