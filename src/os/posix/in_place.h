// The last way of a replacement, where the directory takes no new file.
#pragma once

#include <sys/stat.h>

#include <string_view>

namespace rec2csv {

// Where the directory takes no new file, the old one is overwritten in
// place only where that cannot lose it to a limit or a full disk, nor
// write through another of its names: a regular file of the caller's with
// one name, its new length within the size limit and reserved before the
// first byte. A SIGKILL or a power cut during the write can still cut it;
// once it returns, the new text is on stable storage.
bool overwrite_in_place(int fd, const struct stat& old, std::string_view bytes);

}  // namespace rec2csv
