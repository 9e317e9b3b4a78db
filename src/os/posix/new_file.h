// The new file of a replacement, from its creation to its name (see the
// table of its states in new_file.cpp).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "os/file_io.h"
#include "os/handle.h"
#include "os/posix/process.h"
#include "os/temporary_name.h"

// The build can leave files without a name unused, so that the named way,
// the only one of the systems without them and of many file systems, is
// tested on Linux as well.
#if defined(O_TMPFILE) && !defined(REC2CSV_NAMED_TEMPORARY)
#define REC2CSV_UNNAMED_FILES 1
#endif

namespace rec2csv {

// How a new file went: named in place, written whole and waiting for its
// name (in a new_files), not written, or refused by the directory, which
// takes no new file there.
enum class placed : unsigned char { done, waiting, failed, refused };

// The outcome of a step of a replacement; `kept` where the temporary name
// the step held stays, as the directory refuses to let it go.
struct outcome {
  placed how;
  bool kept = false;
};

// The files of one replacement: the directory and name of the file, and
// the old file's state where there is one.
struct destination {
  int dir;
  const char* leaf;
  const struct stat* old;  // nullptr where there is no file yet
  int old_fd;              // the old file, open, where there is one
  bool fresh = false;      // not looked up: the folder's listing showed the
                           // name free, and a file there now is met late
};

// A new file written whole and not yet named: its descriptor, and for the
// named way the temporary name it holds, locked, until it is renamed; the
// file without a name takes a temporary name only on its way to replacing
// an old file. The stop signals are held from the moment it has a name.
struct temporary {
  unique_fd fd;
  bool unnamed = false;
  char name[temporary_room];  // set where a name is given
  held_signals signals;
};

// Whether the errno of a failed creation, link or rename says the directory
// takes no new file (permissions, an append-only or read-only directory, a
// file system whose names are shorter than the usual 255 bytes), rather
// than that this one failed.
bool refusal(int error);

// Whether a file of `size` bytes is within the process's file-size limit.
inline bool within_size_limit(std::size_t size) {
  rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur);
}

// Create: writes `bytes` whole to a new file for `to`, unnamed where the
// system offers that, else under a temporary name.
outcome write_new(const destination& to, std::string_view bytes,
                  temporary& file);

// Commit: gives the complete, flushed new file its name in place of `to`;
// it is removed on every failure. A file without a name that cannot be
// named (without /proc, or when another run took its temporary name) is
// written again the named way, with `bytes`. Where `folders` are wanted, a
// file without a name is flushed again under a temporary name first.
outcome name_new(const destination& to, temporary& file, std::string_view bytes,
                 named_folders* folders = nullptr);

// Drop: removes a new file that will not be named, and ends failed.
outcome discard(int dir, temporary& file);

// Writes `bytes` to a new file in the directory of `to`, brings it to
// stable storage and puts it in place, so that the name holds the old file
// or the complete new one at every moment, power cuts included.
outcome write_beside(const destination& to, std::string_view bytes,
                     temporary& file, named_folders* folders = nullptr);

}  // namespace rec2csv
