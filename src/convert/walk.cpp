#include "convert/walk.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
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

// A folder the walk holds open, closed however its listing ends, an
// allocation that fails in the midst of it included.
struct listed_dir {
  record_dir dir;
  listed_dir() = default;
  listed_dir(const listed_dir&) = delete;
  listed_dir& operator=(const listed_dir&) = delete;
  ~listed_dir() { close_record_dir(dir); }
};

// Lists the folder `folder` for the walk: tells of its records and puts its
// folders on `pending`, the first to be listed last, so that they are
// walked in byte order, each wholly before the next.
void list_folder(const pending_folder& folder, const walk_sink& sink,
                 std::vector<pending_folder>& pending,
                 std::vector<folder_entry>& entries, std::string& name) {
  listed_dir held;
  record_dir& dir = held.dir;
  entries.clear();
  bool read = open_record_dir(folder.path, dir);
  const file_identity identity = read ? identity_of(dir, ".") : file_identity{};
  // A folder that is no longer the one its parent listed (swapped since)
  // is not read, as if it could not be.
  read = read && identity.known &&
         (!folder.listed.known || folder.listed == identity) &&
         folder_entries(dir, entries);
  if (!read) {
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

namespace {

// Where the walk of one folder named on the command line puts its records.
struct walk_items {
  std::size_t root;
  std::vector<batch_item>& items;
  std::deque<std::string>& found;
};

void add_found(void* context, std::string_view name, walk_kind kind,
               file_identity folder) {
  auto& w = *static_cast<walk_items*>(context);
  w.items.push_back({w.found.emplace_back(name), w.root,
                     kind == walk_kind::record
                         ? batch_item_kind::record
                         : batch_item_kind::unreadable_folder,
                     folder});
}

}  // namespace

void add_name(std::string_view name, bool recursive,
              std::vector<batch_item>& items, std::deque<std::string>& found,
              std::string_view below) {
  if (recursive) {
    // The records' names start with the folder's, and a separator after
    // it where the name has none at its end.
    const std::size_t root =
        name.size() + (leaf_start(name) != name.size() ? 1 : 0);
    walk_items w{root, items, found};
    if (walk_records(name, {add_found, &w})) return;
  }
  items.push_back({name, root_of(name, below), batch_item_kind::record});
}

std::size_t root_of(std::string_view name, std::string_view root) {
  if (root.empty() || !name.starts_with(root)) return no_root;
  if (leaf_start(root) == root.size()) {
    return name.size() > root.size() ? root.size() : no_root;
  }
  const std::size_t below = root.size() + 1;
  return name.size() > below && leaf_start(name.substr(0, below)) == below
             ? below
             : no_root;
}

void mirrored_folders(std::span<const batch_item> items,
                      std::vector<std::string_view>& folders) {
  for (const batch_item& item : items) {
    if (item.kind != batch_item_kind::record) continue;
    const std::string_view folder = item.name.substr(
        0, item.root != no_root ? item.root : leaf_start(item.name));
    if (folders.empty() || folders.back() != folder) folders.push_back(folder);
  }
}

}  // namespace rec2csv
