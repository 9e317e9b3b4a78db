// The leftovers of killed runs: the temporary names a run of many records
// finds by listing a folder once, and the taking away of one where no run
// is writing it.
#include "os/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "os/file_io.h"
#include "os/handle.h"
#include "os/posix/leftovers.h"
#include "os/posix/resolve.h"
#include "os/temporary_name.h"

namespace rec2csv {

void list_temporaries(const record_dir& dir, std::size_t most,
                      temporary_names& found) {
  found.listed = false;
  found.names.clear();
  found.folded.clear();
  unique_fd listing(open_for_listing(dir.handle));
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
    std::string& folded = found.folded.emplace_back(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), lower_ascii);
  }
  const bool complete = entry == nullptr && errno == 0;
  if (closedir(directory) != 0 || !complete) {
    found.names.clear();
    found.folded.clear();
    return;
  }
  std::sort(found.names.begin(), found.names.end());
  std::sort(found.folded.begin(), found.folded.end());
  found.listed = true;
}

namespace {

// Whether every lock on the file in the state `info` is held by a process
// of another user than the caller and root, as /proc/locks tells: a run
// locks its file as the file's owner, the caller, so such a lock only
// pretends that a run is writing it. Another user could open a leftover
// that a run killed in the moment its access was given left readable.
// False wherever a holder is not known, or where the system does not tell.
bool locked_by_others_alone(const struct stat& info) {
#ifdef __linux__
  const unique_fd locks(open("/proc/locks", O_RDONLY | O_CLOEXEC));
  if (!locks.valid()) return false;
  char id[64];
  const int printed = std::snprintf(
      id, sizeof id, " %02x:%02x:%llu ", major(info.st_dev), minor(info.st_dev),
      static_cast<unsigned long long>(info.st_ino));
  if (printed <= 0) return false;
  const std::string_view identity(id, static_cast<std::size_t>(printed));
  std::string text;
  char piece[4096];
  for (ssize_t n; (n = read(locks.get(), piece, sizeof piece)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.append(piece, static_cast<std::size_t>(n));
  }
  bool any = false;
  for (std::size_t at = text.find(identity); at != std::string::npos;
       at = text.find(identity, at + 1)) {
    // The holder's process number stands before the file's identity.
    const std::size_t start = text.rfind(' ', at - 1);
    if (start == std::string::npos) return false;
    const std::string pid = text.substr(start + 1, at - start - 1);
    struct stat holder;
    if (pid.empty() || pid == "0" ||
        stat(("/proc/" + pid).c_str(), &holder) != 0 ||
        holder.st_uid == geteuid() || holder.st_uid == 0) {
      return false;
    }
    any = true;
  }
  return any;
#else
  static_cast<void>(info);
  return false;
#endif
}

}  // namespace

leftover take_leftover(int dir, const char* name) {
  struct stat seen;
  if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? leftover::free : leftover::held;
  }
  if (!S_ISREG(seen.st_mode) || seen.st_uid != geteuid()) return leftover::held;
  unique_fd fd(
      openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() && errno == EACCES) {
    fd.reset(openat(dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  if (!fd.valid()) return errno == ENOENT ? leftover::free : leftover::held;
  struct stat locked, named;
  // Where the file system keeps no locks, nothing tells a file being
  // written from a leftover: it is taken, and its writer finds it gone.
  const bool idle =
      flock(fd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
  if (fstat(fd.get(), &locked) != 0) return leftover::held;
  // cppcheck, checking every configuration, finds the holders always
  // unknown where the system does not tell them.
  // cppcheck-suppress knownConditionTrueFalse
  if (!idle && !locked_by_others_alone(locked)) return leftover::held;
  if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return leftover::free;
  }
  if (!same_inode(named, locked)) return leftover::held;
  return unlinkat(dir, name, 0) == 0 || errno == ENOENT ? leftover::free
                                                        : leftover::stuck;
}

leftover_name remove_leftover(const record_dir& dir, const char* leaf) {
  leftover_name kept;
  char temporary[temporary_room];
  static_cast<void>(temporary_stem(leaf, temporary));
  if (take_leftover(dir.handle, temporary) == leftover::stuck) {
    std::memcpy(kept.text, temporary, sizeof temporary);
  }
  return kept;
}

}  // namespace rec2csv
