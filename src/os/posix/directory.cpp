// Directories and the names in them: the record's directory, opened once,
// and the rule of what a run may reach through a name.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <optional>

#include "os/file_io.h"
#include "os/posix/flush.h"
#include "os/posix/posix.h"

namespace rec2csv {

bool shell_expands_wildcards() { return true; }

std::size_t leaf_start(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Here names are matched only where the Windows build's matcher runs
// natively, in its tests: ASCII letters fold, every other byte is itself.
bool same_name_character(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The one rule of what a run may reach through a name it did not create:
// a regular file or a directory as the system's permissions allow, and
// anything else (a symbolic link, a FIFO, a device) only where its owner is
// the caller or root. Whoever else planted such an object could make the
// run write where they chose, read for them what the caller may read, or
// hold it waiting forever.
bool may_reach(const struct stat& object) {
  return S_ISREG(object.st_mode) || S_ISDIR(object.st_mode) ||
         object.st_uid == geteuid() || object.st_uid == 0;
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

bool read_trusted_link(int dir, const char* leaf, char (&text)[4096]) {
  struct stat info;
  ssize_t n = -1;
#ifdef O_PATH
  // The link is opened itself, so that its owner and its text come from
  // the same link, whatever is renamed over it meanwhile.
  const unique_fd link(openat(dir, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.valid()) return false;
  if (fstat(link.get(), &info) == 0 && S_ISLNK(info.st_mode) &&
      may_reach(info)) {
    n = readlinkat(link.get(), "", text, sizeof text);
  }
#else
  struct stat again;
  if (fstatat(dir, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode) && may_reach(info)) {
    n = readlinkat(dir, leaf, text, sizeof text);
  }
  if (n > 0 && (fstatat(dir, leaf, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                !same_inode(again, info) || again.st_uid != info.st_uid)) {
    n = -1;
  }
#endif
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof text) return false;
  text[n] = '\0';
  return true;
}

// Opens what `t.leaf` in `t.dir` names, for reading, or for writing and if
// it may be for reading too, following the links the rule lets the run
// follow, each relative to the directory that holds it. Nothing opened can
// wait: a FIFO without a writer or reader opens at once. False when the
// file is refused, by the rule or by the system.
bool open_target(target& t, access_for use) {
  int replaced = 0;
  for (int links = 0; links < 40; ++links) {
    if (use == access_for::reading) {
      t.fd.reset(openat(t.dir, t.leaf, O_RDONLY | existing_flags));
    } else {
      t.fd.reset(openat(t.dir, t.leaf, O_RDWR | existing_flags));
      if (!t.fd.valid() && errno == EACCES) {
        t.readable = false;
        t.fd.reset(openat(t.dir, t.leaf, O_WRONLY | existing_flags));
      }
    }
    if (t.fd.valid()) {
      t.present = true;
      if (fstat(t.fd.get(), &t.info) == 0) return may_reach(t.info);
      // FUSE FAT says a file is gone once another run's rename has put a
      // new one in its place since it was opened: the name is opened
      // again, a few times; the count of links stays, and with it the
      // buffer that holds the leaf.
      if (errno != ENOENT || ++replaced > 8) return false;
      t.fd.reset();
      t.present = false;
      t.readable = true;
      --links;
      continue;
    }
    if (errno == ENOENT) return use == access_for::writing;
    if (errno != ELOOP && errno != EMLINK) return false;
    char(&text)[4096] = t.text[links % 2];
    if (!read_trusted_link(t.dir, t.leaf, text)) return false;
    char* const slash = std::strrchr(text, '/');
    if (slash == nullptr) {
      t.leaf = text;
      continue;
    }
    *slash = '\0';
    const int next =
        resolve_folder(t.dir, slash == text ? std::string_view("/") : text);
    if (next < 0) return false;
    // The directory a link led to before is let go; the record's own is
    // not the target's.
    t.followed.reset(next);
    t.dir = next;
    t.leaf = slash + 1;
  }
  return false;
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
  // The record's handle may only reach files; listing needs one opened for
  // reading, which the listing owns once it is made.
  unique_fd listing(
      openat(dir.handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
