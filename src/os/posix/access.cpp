// The access a new file takes, so that it grants no one anything that its
// output did not: a first file what open() would have given it, where the
// directory's default ACL stands in for the umask; a replacement the old
// file's owner, group, permission bits and access attributes.
#include "os/posix/access.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>

#include "os/handle.h"
#include "os/posix/file_system.h"
#include "os/posix/resolve.h"

namespace rec2csv {

#ifdef __linux__

namespace {

// Reads the default ACL of the directory `dir`, a handle that may only
// reach its files: by its name in /proc, else opened for reading.
ssize_t read_default_acl(int dir, char (&value)[8192]) {
  constexpr const char* name = "system.posix_acl_default";
  char self[32] = "/proc/self/fd/";
  *std::to_chars(self + 14, self + sizeof self - 1, dir).ptr = '\0';
  ssize_t n = getxattr(dir == AT_FDCWD ? "." : self, name, value, sizeof value);
  if (n >= 0 || errno == ENODATA || errno == ENOTSUP || errno == ENOSYS) {
    return n;
  }
  unique_fd listing(open_for_listing(dir));
  if (!listing.valid()) return -1;
  n = fgetxattr(listing.get(), name, value, sizeof value);
  // The caller reads the errno of the read, whatever the close leaves.
  const int error = errno;
  listing.reset();
  errno = error;
  return n;
}

// Keeps of the bits of the default ACL `acl` only what a file created with
// `mode` takes, as the system does: the owner's, the mask's (or without a
// mask the owning group's) and the others' entries keep the bits of the
// mode, the named users' and groups' entries all of theirs. A POSIX ACL as
// Linux keeps it is a 4-byte version, then 8 bytes an entry, its tag and
// its bits little-endian, then an id.
void mask_default_acl(char* acl, std::size_t size, unsigned mode) {
  constexpr unsigned owner = 0x01, owning_group = 0x04, mask = 0x10,
                     others = 0x20;
  const auto tag = [acl](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(acl[at]) |
                                 static_cast<unsigned char>(acl[at + 1]) << 8);
  };
  bool has_mask = false;
  for (std::size_t at = 4; at + 8 <= size; at += 8) {
    has_mask = has_mask || tag(at) == mask;
  }
  for (std::size_t at = 4; at + 8 <= size; at += 8) {
    unsigned allowed = 7;
    if (tag(at) == owner) allowed = mode >> 6 & 7;
    if (tag(at) == (has_mask ? mask : owning_group)) allowed = mode >> 3 & 7;
    if (tag(at) == others) allowed = mode & 7;
    acl[at + 2] =
        static_cast<char>(static_cast<unsigned>(acl[at + 2]) & allowed);
  }
}

}  // namespace

inherited take_default_acl(int fd, int dir) {
  char value[8192];
  const ssize_t n = read_default_acl(dir, value);
  if (n < 0 && (errno == ENODATA || errno == ENOTSUP || errno == ENOSYS)) {
    return inherited::none;
  }
  if (n < 0) return inherited::unknown;
  mask_default_acl(value, static_cast<std::size_t>(n), 0666);
  return fsetxattr(fd, "system.posix_acl_access", value,
                   static_cast<std::size_t>(n), 0) == 0
             ? inherited::taken
             : inherited::unknown;
}

#else

// Elsewhere a directory's default ACL, where there is one, is not read.
inherited take_default_acl(int, int) { return inherited::none; }

#endif

#ifdef __linux__
// The extended attributes that carry access on Linux: POSIX ACLs, and the
// ACLs of NFSv4 and of rich ACLs where a file system keeps those.
constexpr const char* access_attributes[] = {
    "system.posix_acl_access", "system.nfs4_acl", "system.richacl"};

bool copy_access_attributes(int old_fd, int fd, dev_t device, bool& set) {
  // Where the file system keeps POSIX ACLs alone, the other kinds are not
  // asked for.
  const std::size_t kinds =
      keeps_posix_acls_alone(file_system_type(old_fd, device))
          ? 1
          : std::size(access_attributes);
  for (std::size_t kind = 0; kind < kinds; ++kind) {
    const char* const name = access_attributes[kind];
    char value[8192];
    const ssize_t n = fgetxattr(old_fd, name, value, sizeof value);
    if (n < 0 && errno == ENODATA) {
      // A mount may refuse to remove what the new file lacks anyway.
      if (fremovexattr(fd, name) != 0 && errno != ENODATA &&
          fgetxattr(fd, name, nullptr, 0) >= 0) {
        return false;
      }
      continue;
    }
    if (n < 0 && (errno == ENOTSUP || errno == ENOSYS)) continue;
    if (n < 0 ||
        fsetxattr(fd, name, value, static_cast<std::size_t>(n), 0) != 0) {
      return false;
    }
    set = true;
  }
  return true;
}
#else
// The other systems' ACLs are not carried over.
bool copy_access_attributes(int, int, dev_t, bool&) { return true; }
#endif

namespace {

// Whether the errno of a failed fchmod or fchown says only that the file
// system cannot hold permission bits or owners (FAT, many shares).
bool not_held_here(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP ||
         error == EINVAL;
}

// The process's umask as /proc gives it where Linux has it; nothing elsewhere.
std::optional<mode_t> umask_from_proc() {
#if defined(__linux__) && !defined(REC2CSV_NAMED_TEMPORARY)
  const unique_fd status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!status.valid()) return std::nullopt;
  char text[2048];
  const ssize_t n = read(status.get(), text, sizeof text - 1);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  const char* const line = std::strstr(text, "\nUmask:\t");
  unsigned value = 0;
  if (line == nullptr ||
      std::from_chars(line + 8, text + n, value, 8).ec != std::errc()) {
    return std::nullopt;
  }
  return static_cast<mode_t>(value);
#else
  return std::nullopt;
#endif
}

// The permission bits a new file gets from the mode 0666 and the process's
// umask, read without changing it where the system tells it (Linux), since
// setting it and setting it back would give another thread's files the
// wrong bits meanwhile. The build without files without a name stands for
// the systems that have neither, and reads it the other way.
mode_t new_file_mode() {
  if (const std::optional<mode_t> mask = umask_from_proc()) {
    return 0666 & ~*mask;
  }
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool take_over(int fd, int old_fd, const struct stat& old) {
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  // Who the caller is matters only where the owner or group differ.
  const bool root = (made.st_gid != old.st_gid || made.st_uid != old.st_uid) &&
                    geteuid() == 0;
  if ((made.st_gid != old.st_gid || (root && made.st_uid != old.st_uid)) &&
      fchown(fd, root ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0 &&
      root && !not_held_here(errno)) {
    return false;
  }
  // The bits come last, so that the new file grants the named users of an
  // ACL nothing before it has the old file's ACL, and they agree with it.
  // Bits that are the old file's already, with no ACL set, are left.
  bool set = false;
  return copy_access_attributes(old_fd, fd, old.st_dev, set) &&
         ((!set && (made.st_mode & 07777) == (old.st_mode & 07777)) ||
          fchmod(fd, old.st_mode & 07777) == 0 || not_held_here(errno));
}

bool give_first_access(int fd, int dir) {
  // cppcheck, checking every configuration, finds this always false where
  // no default ACL is read.
  // cppcheck-suppress knownConditionTrueFalse
  if (take_default_acl(fd, dir) != inherited::none) return true;
  return fchmod(fd, new_file_mode()) == 0 || not_held_here(errno);
}

}  // namespace rec2csv
