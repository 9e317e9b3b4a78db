#include "cli/batch.h"

#include <algorithm>

#include "os/file_io.h"

namespace rec2csv {

namespace {

constexpr std::string_view header_ending = ".hdr";

// Appends the records under the folder `path` (ending in a separator, or
// empty for the working directory), `root` being where the walk started.
void walk(std::string& path, std::size_t root, std::vector<batch_item>& items,
          std::deque<std::string>& found) {
  record_dir dir;
  std::vector<folder_entry> entries;
  const bool read = open_record_dir(path, dir) && folder_entries(dir, entries);
  close_record_dir(dir);
  if (!read) {
    items.push_back(
        {found.emplace_back(path), root, batch_item_kind::unreadable_folder});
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
    if (!entry.folder && entry.name.ends_with(header_ending)) {
      std::string& name = found.emplace_back(path);
      name.append(entry.name, 0, entry.name.size() - header_ending.size());
      items.push_back({name, root, batch_item_kind::record});
    }
  }
  const std::size_t length = path.size();
  for (const folder_entry& entry : entries) {
    if (!entry.folder) continue;
    path.append(entry.name).append("/");
    walk(path, root, items, found);
    path.resize(length);
  }
}

}  // namespace

void add_name(std::string_view name, bool recursive,
              std::vector<batch_item>& items, std::deque<std::string>& found) {
  if (recursive) {
    const std::size_t leaf = leaf_start(name);
    record_dir dir;
    const std::string leaf_name(name.substr(leaf));
    const bool folder = open_record_dir(name.substr(0, leaf), dir) &&
                        is_folder(dir, leaf_name.c_str());
    close_record_dir(dir);
    if (folder) {
      std::string path(name);
      if (leaf_start(path) != path.size()) path += '/';
      walk(path, path.size(), items, found);
      return;
    }
  }
  items.push_back({name, no_root, batch_item_kind::record});
}

void split_names(std::string_view bytes, std::vector<std::string_view>& names) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) names.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
}

void progress_text(std::size_t done, std::size_t total, double seconds,
                   std::string& text) {
  text.assign("rec2csv: ")
      .append(std::to_string(done))
      .append("/")
      .append(std::to_string(total))
      .append(" records");
  if (done == 0 || seconds <= 0) return;
  const double rate = static_cast<double>(done) / seconds;
  text.append(", ")
      .append(std::to_string(static_cast<unsigned long long>(rate + 0.5)))
      .append("/s, ");
  auto left = static_cast<unsigned long long>(
      static_cast<double>(total - done) / rate + 0.5);
  const unsigned long long hours = left / 3600;
  left %= 3600;
  if (hours > 0) text.append(std::to_string(hours)).append(":");
  const unsigned long long minutes = left / 60;
  const unsigned long long secs = left % 60;
  if (hours > 0 && minutes < 10) text.push_back('0');
  text.append(std::to_string(minutes)).append(":");
  if (secs < 10) text.push_back('0');
  text.append(std::to_string(secs)).append(" left");
}

}  // namespace rec2csv
