/*
 * Turns the names given to a batch into a list of items, and works out from them the folders to
 * make under an output folder and the progress line. Items hold views, not copies: the caller's
 * names and the `found` strings must outlive them. Each item's root says how much of its name is
 * left out when folders are mirrored.
 */
#include "cli/batch.h"

#include "convert/walk.h"
#include "os/file_io.h"

namespace rec2csv {

namespace {

// Where the walk of one folder named on the command line puts its records.
struct walk_items {
  std::size_t root;
  std::vector<batch_item>& items;
  // A deque keeps its strings in place as it grows at the end, so views into them stay valid.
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
    // A name that can't be walked as a folder falls through and is queued as a record.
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
  // The separator must come right after the root: with root "data", "data/RUN1" gives 5, but
  // "database/RUN1" gives no_root.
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
    // Only neighbours are compared, so a folder whose records are not consecutive is listed again.
    if (folders.empty() || folders.back() != folder) folders.push_back(folder);
  }
}

void open_batch_output(std::string_view path, bool make,
                       std::span<const batch_item> items, output_dir& out,
                       named_folders* made) {
  open_output_dir(path, false, out);
  if (out.opened || !make) return;
  // The first try's folder is let go before `out` is filled again.
  close_record_dir(out.dir);
  std::vector<std::string_view> mirrored;
  mirrored_folders(items, mirrored);
  open_output_dir(path, true, out, made, mirrored);
}

void split_names(std::string_view bytes, std::vector<std::string_view>& names) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    // Empty names are dropped, and the last name needs no zero byte after it.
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
  // Without a finished record or elapsed time there is no rate to divide by, so the text ends at
  // the count.
  if (done == 0 || seconds <= 0) return;
  const double rate = static_cast<double>(done) / seconds;
  text.append(", ")
      .append(std::to_string(static_cast<unsigned long long>(rate + 0.5)))
      .append("/s, ");
  // `done` must not exceed `total`, as the difference is unsigned. Example: 50 of 200 in 10
  // seconds is 5/s, leaving 30 seconds, shown as "0:30 left"; 3725 seconds would show as "1:02:05
  // left".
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
