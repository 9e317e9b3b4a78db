#include "convert/walk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "os/file_io.h"

namespace rec2csv {

namespace {

constexpr std::string_view header_ending = ".hdr";

// A folder the walk has still to list: its path, ending in a separator (or
// empty for the working directory), and the folder that its parent's
// listing found there, unknown for the folder named.
struct pending_folder {
  std::string path;
  file_identity listed;
};

// Lists the folder `folder` for the walk: tells of its records and puts its
// folders on `pending`, the first to be listed last, so that they are
// walked in byte order, each wholly before the next.
void list_folder(const pending_folder& folder, const walk_sink& sink,
                 std::vector<pending_folder>& pending,
                 std::vector<folder_entry>& entries, std::string& name) {
  record_dir dir;
  entries.clear();
  bool read = open_record_dir(folder.path, dir);
  const file_identity identity = read ? identity_of(dir, ".") : file_identity{};
  // A folder that is no longer the one its parent listed (swapped since)
  // is not read, as if it could not be.
  read = read && identity.known &&
         (!folder.listed.known || folder.listed == identity) &&
         folder_entries(dir, entries);
  if (!read) {
    close_record_dir(dir);
    sink.found(sink.context, folder.path, walk_kind::unreadable_folder, {});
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
  for (const folder_entry& entry : entries) {
    if (entry.folder) continue;
    name.assign(folder.path)
        .append(entry.name, 0, entry.name.size() - header_ending.size());
    sink.found(sink.context, name, walk_kind::record, identity);
  }
  const std::size_t first = pending.size();
  for (const folder_entry& entry : entries) {
    if (!entry.folder) continue;
    pending.push_back({std::string(folder.path).append(entry.name).append("/"),
                       identity_of(dir, entry.name.c_str())});
  }
  close_record_dir(dir);
  std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first),
               pending.end());
}

}  // namespace

bool walk_records(std::string_view name, const walk_sink& sink) {
  std::string path(name);
  if (leaf_start(path) != path.size()) path += '/';
  // The folder named is reached by the resolver, as every folder under it.
  record_dir dir;
  const bool is_folder_name = open_record_dir(path, dir);
  close_record_dir(dir);
  if (!is_folder_name) return false;
  // The folders still to list are kept on the heap, so that a tree of any
  // depth takes no more of the thread's stack than a folder alone.
  std::vector<pending_folder> pending;
  pending.push_back({std::move(path), {}});
  std::vector<folder_entry> entries;
  std::string record;
  while (!pending.empty()) {
    const pending_folder next = std::move(pending.back());
    pending.pop_back();
    list_folder(next, sink, pending, entries, record);
  }
  return true;
}

}  // namespace rec2csv
