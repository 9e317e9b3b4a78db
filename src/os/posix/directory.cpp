// The folders of a record and the names in them: the record's directory,
// opened once, the folders a mirror makes, and what a folder lists.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_io.h"
#include "os/handle.h"
#include "os/posix/flush.h"
#include "os/posix/resolve.h"

namespace rec2csv {

std::size_t leaf_start(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Here names are matched only where the Windows build's matcher runs
// natively, in its tests: ASCII letters fold, every other byte is itself.
bool same_name_character(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return lower_ascii(x) == lower_ascii(y);
  });
}

bool open_record_dir(std::string_view path, record_dir& dir) {
  dir.path.assign(path);
  // The working directory is a handle of the process already: a rename of
  // its path does not move the process.
  if (dir.path.empty()) {
    dir.handle = AT_FDCWD;
    return true;
  }
  dir.handle = resolve_folder(AT_FDCWD, dir.path);
  return dir.handle >= 0;
}

void close_record_dir(record_dir& dir) {
  if (dir.handle >= 0) close(dir.handle);
  dir.handle = -1;
}

bool exists(const record_dir& dir, const char* leaf) {
  struct stat info;
  return fstatat(dir.handle, leaf, &info, 0) == 0;
}

file_identity identity_of(const record_dir& dir, const char* leaf) {
  struct stat info;
  if (fstatat(dir.handle, leaf, &info, 0) != 0) return {};
  return {true, static_cast<unsigned long long>(info.st_dev),
          static_cast<unsigned long long>(info.st_ino)};
}

bool is_folder(const record_dir& dir, const char* leaf) {
  struct stat info;
  return fstatat(dir.handle, *leaf == '\0' ? "." : leaf, &info, 0) == 0 &&
         S_ISDIR(info.st_mode);
}

namespace {

// A folder's listing, closed however the listing ends, an allocation that
// fails in the midst of it included.
struct listing_stream {
  DIR* stream = nullptr;
  listing_stream() = default;
  listing_stream(const listing_stream&) = delete;
  listing_stream& operator=(const listing_stream&) = delete;
  ~listing_stream() {
    if (stream != nullptr) closedir(stream);
  }
};

}  // namespace

bool folder_entries(const record_dir& dir, std::vector<folder_entry>& entries) {
  // The listing owns the descriptor once it is made.
  unique_fd listing(open_for_listing(dir.handle));
  if (!listing.valid()) return false;
  listing_stream held;
  held.stream = fdopendir(listing.get());
  DIR* const directory = held.stream;
  if (directory == nullptr) return false;
  const int at = listing.release();
  errno = 0;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    bool folder = false;
#ifdef DT_DIR
    folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN)
#endif
    {
      // Some file systems leave the kind out of the listing.
      struct stat info;
      folder = fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(entry_name), folder});
    errno = 0;
  }
  const bool complete = errno == 0;
  held.stream = nullptr;
  return closedir(directory) == 0 && complete;
}

namespace {

// The permission bits of the folder `levels` above the folder `from`,
// reached by "..", for a folder that mirrors it; rwxrwxrwx where it cannot
// be told.
mode_t mirrored_mode(int from, std::size_t levels) {
  unique_fd up;
  int at = from;
  for (std::size_t i = 0; i < levels; ++i) {
    up.reset(openat(at, "..", directory_flags | O_NOFOLLOW));
    if (!up.valid()) return 0777;
    at = up.get();
  }
  struct stat info;
  return fstat(at, &info) == 0 ? info.st_mode & 0777 : 0777;
}

}  // namespace

bool make_record_dir(const record_dir& base, std::string_view relative,
                     record_dir& dir, const record_dir* mirrored,
                     named_folders* folders, std::size_t mirrors) {
  dir.path.assign(base.path).append(relative);
  std::size_t parts = 0;
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start && relative.substr(start, end - start) != ".") ++parts;
    start = end + 1;
  }
  int at = base.handle;
  unique_fd made;  // the last part opened here
  std::string part;
  std::size_t start = 0;
  std::size_t index = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    part.assign(relative.substr(start, end - start));
    start = end + 1;
    if (part.empty() || part == ".") continue;
    int next = resolve_folder(at, part);
    if (next < 0 && errno == ENOENT) {
      // The folder gives group and others no more access than the one it
      // mirrors, and its owner, this run's user, all: the run writes its
      // outputs there, even where the folder mirrored is read-only. Another
      // run, or another thread of this one, may make it meanwhile.
      mode_t mode = 0777;
      if (mirrored != nullptr) {
        for (std::size_t m = 0; m < mirrors; ++m) {
          mode &= mirrored_mode(mirrored[m].handle, parts - 1 - index);
        }
        mode |= S_IRWXU;
      }
      if (mkdirat(at, part.c_str(), mode) == 0) {
        note_folder(folders, at);
        next = resolve_folder(at, part);
      } else if (errno == EEXIST) {
        next = resolve_folder(at, part);
      }
    }
    made.reset(next);
    if (next < 0) {
      dir.handle = -1;
      return false;
    }
    at = next;
    ++index;
  }
  dir.handle = index > 0 ? made.release() : resolve_folder(base.handle, "");
  return dir.handle >= 0;
}

}  // namespace rec2csv
