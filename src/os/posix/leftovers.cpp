// The listing of a folder's temporary names, by which a run of many
// records looks for the leftovers of killed runs once per folder.
#include "os/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "os/file_io.h"
#include "os/posix/posix.h"

namespace rec2csv {

void list_temporaries(const record_dir& dir, std::size_t most,
                      temporary_names& found) {
  found.listed = false;
  found.names.clear();
  // The record's handle may only reach files; listing needs one opened for
  // reading.
  unique_fd listing(
      openat(dir.handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return;
  // A folder's size grows by some 12 to 40 bytes a name on the common file
  // systems: one whose size stands for far more than `most` names is not
  // read at all.
  struct stat info;
  if (fstat(listing.get(), &info) != 0 ||
      static_cast<std::size_t>(info.st_size) / 64 > most) {
    return;
  }
  DIR* directory = fdopendir(listing.get());
  if (directory == nullptr) return;
  // The listing owns the descriptor now.
  static_cast<void>(listing.release());
  std::size_t seen = 0;
  errno = 0;
  const dirent* entry = nullptr;
  while (seen <= most && (entry = readdir(directory)) != nullptr) {
    ++seen;
    const std::string_view name = entry->d_name;
    if (name.starts_with('.') && name.ends_with(temporary_ending)) {
      found.names.emplace_back(name);
    }
  }
  const bool complete = entry == nullptr && errno == 0;
  if (closedir(directory) != 0 || !complete) {
    found.names.clear();
    return;
  }
  std::sort(found.names.begin(), found.names.end());
  found.listed = true;
}

// Without a listing, every output looks at its own temporary name.
write_result replace_file(const record_dir& dir, const char* leaf,
                          std::string_view bytes, named_folders* folders,
                          new_files* waiting) {
  return replace_file(dir, leaf, bytes, folders, waiting, nullptr);
}

}  // namespace rec2csv
