// How the POSIX seam proves an old output to hold its text by the mark it
// keeps, and marks one found to hold it (see os/output_text.h).
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "os/output_text.h"

namespace rec2csv {

// What the old file gave towards proving an output's text: whether it
// proved to hold it, whether its file system keeps marks, and its bytes,
// where they were read.
struct old_text {
  bool proven = false;
  bool marks = false;
  bool read = false;
  std::string_view contents;
};

// Reads the mark of the regular file `fd` in the state `info` and, where it
// has one, its bytes, and asks `text` whether they are its text.
old_text prove_old(int fd, const struct stat& info, const output_text& text);

// Whether the file `fd` of `size` bytes holds exactly `bytes`, read in one
// piece where it is as small as a CSV file.
bool same_contents(int fd, off_t size, std::string_view bytes);

// Whether the old file holds exactly `bytes`: its bytes as read, or read now.
bool holds_bytes(int fd, off_t size, std::string_view bytes,
                 const old_text& old);

// Marks the old file `fd`, found to hold the text `bytes` made, where its
// file system keeps marks.
void mark_old(int fd, const output_text& text, std::string_view bytes,
              const old_text& old);

}  // namespace rec2csv
