// The access of a first file written the named way: what open() would have
// given it, where the directory's default ACL stands in for the umask.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <iterator>

#include "os/posix/access.h"
#include "os/posix/file_system.h"
#include "os/posix/posix.h"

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
  unique_fd listing(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

bool copy_access_attributes(int old_fd, int fd, dev_t device) {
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
  }
  return true;
}
#else
// The other systems' ACLs are not carried over.
bool copy_access_attributes(int, int, dev_t) { return true; }
#endif

}  // namespace rec2csv
