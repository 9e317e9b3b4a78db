#include "convert/walk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "os/file_io.h"

namespace rec2csv {

namespace {

constexpr std::string_view header_ending = ".hdr";

// Tells of the records under the folder `path`, which ends in a separator
// (or is empty for the working directory).
void walk(std::string& path, const walk_sink& sink) {
  record_dir dir;
  std::vector<folder_entry> entries;
  const bool read = open_record_dir(path, dir) && folder_entries(dir, entries);
  close_record_dir(dir);
  if (!read) {
    sink.found(sink.context, path, walk_kind::unreadable_folder);
    return;
  }
  // Only the headers and the folders count; the rest is left before the
  // sort, which a folder of many records spends most of its walk on.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const folder_entry& entry) {
                                 return !entry.folder &&
                                        !entry.name.ends_with(header_ending);
                               }),
                entries.end());
  std::sort(entries.begin(), entries.end(),
            [](const folder_entry& a, const folder_entry& b) {
              return a.name < b.name;
            });
  const std::size_t length = path.size();
  for (const folder_entry& entry : entries) {
    if (entry.folder) continue;
    path.append(entry.name, 0, entry.name.size() - header_ending.size());
    sink.found(sink.context, path, walk_kind::record);
    path.resize(length);
  }
  for (const folder_entry& entry : entries) {
    if (!entry.folder) continue;
    path.append(entry.name).append("/");
    walk(path, sink);
    path.resize(length);
  }
}

}  // namespace

bool walk_records(std::string_view name, const walk_sink& sink) {
  const std::size_t leaf = leaf_start(name);
  record_dir dir;
  const std::string leaf_name(name.substr(leaf));
  const bool folder = open_record_dir(name.substr(0, leaf), dir) &&
                      is_folder(dir, leaf_name.c_str());
  close_record_dir(dir);
  if (!folder) return false;
  std::string path(name);
  if (leaf_start(path) != path.size()) path += '/';
  walk(path, sink);
  return true;
}

}  // namespace rec2csv
