// The access a new file of the POSIX seam takes: a first one from its
// directory's default ACL or the umask, a replacement from the old file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace rec2csv {

enum class inherited { none, taken, unknown };

// Gives the new file `fd`, created with the mode 0600 in the directory
// `dir`, the access ACL that the directory's default ACL gives a file that
// open() creates there with the mode 0666, the umask playing no part, as
// for open(). None: the directory has no default ACL, and the umask
// decides. Unknown: it could not be read or set, and the file keeps what
// its creation gave it, which grants no one but its owner anything.
// Example: the default ACL user::rwx user:61501:rw- group::--- mask::rwx
// other::--- gives the file user::rw- user:61501:rw- group::--- mask::rw-
// other::---, the mode 0660.
[[nodiscard]] inherited take_default_acl(int fd, int dir);

// Gives the file `fd` the access attributes of `old_fd`, and none that the
// old file lacks, such as the ACL a directory's default one gave the new
// file. False where one of them cannot be read whole or carried over.
// `device` is the old file's, whose file system tells which kinds of
// access it may keep; `set` becomes true where one was set on `fd`.
bool copy_access_attributes(int old_fd, int fd, dev_t device, bool& set);

// What a file that replaces the old one `old` (open as `old_fd`) takes from
// it, so that it grants no one anything the old one did not: its group
// wherever the caller may set it (root always, with the owner too),
// whatever the directory's set-group-ID bit gave the new file; its
// permission bits; and its access control list. False where the access
// cannot be carried over.
bool take_over(int fd, int old_fd, const struct stat& old);

// Gives the first file `fd` of its name in the directory `dir`, created
// with the mode 0600, the access open() would have given it there with the
// mode 0666: the directory's default ACL, or where it has none, the umask.
// False where that cannot be set.
bool give_first_access(int fd, int dir);

}  // namespace rec2csv
