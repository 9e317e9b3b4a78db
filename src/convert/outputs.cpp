// Where a record's outputs go and how each is written: beside the inputs or
// in the run's output directory, where each name is claimed once.
#include "convert/internal/outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/internal/read.h"
#include "convert/internal/ties.h"
#include "convert/internal/waiting.h"
#include "convert/messages.h"
#include "os/file_io.h"
#include "os/leftovers.h"
#include "os/output_text.h"

namespace rec2csv {

// Composes in `name` the output of `base_name` with `ending`: beside the
// inputs, or under the record's own file name in the output directory.
// Gives where the file's own name starts in `name`.
std::size_t output_name(std::string_view base_name, const record_files& files,
                        std::string_view ending, std::string& name) {
  if (files.elsewhere == nullptr) {
    name.assign(base_name).append(ending);
    return files.leaf;
  }
  name.assign(files.prefix).append(base_name.substr(files.leaf)).append(ending);
  return files.prefix.size();
}

// Says once in a run that a temporary file stays, in a directory that lets
// files be made but not removed, naming the first such file: `kept` in the
// folder of the output `name`, whose own name starts at `leaf`.
void tell_leftover(const std::string& name, std::size_t leaf,
                   const leftover_name& kept, bool& told,
                   const message_sink& sink) {
  if (told) return;
  told = true;
  std::string line(leftover_notice);
  line.append(name, 0, leaf).append(kept.text);
  line.append(", the directory keeps it\n");
  sink.say(sink.context, report_stream::error, line);
}

// Writes the text `text` makes to the output `name`, whose own name starts
// at `leaf`, and says whether it was written.
bool write_output(const record_files& files, const std::string& name,
                  std::size_t leaf, const output_text& text, record_ties& ties,
                  const message_sink& sink) {
  const write_result written =
      replace_text(files.out, name.c_str() + leaf, text, &ties.folders,
                   ties.waiting != nullptr ? &ties.waiting->files : nullptr,
                   files.temporaries);
  if (!written.leftover.empty()) {
    tell_leftover(name, leaf, written.leftover, ties.told, sink);
  }
  if (written.waiting) defer_file(*ties.waiting, name, leaf);
  // The caller's failure takes the write's reason from errno, which the
  // messages said meanwhile may have changed.
  if (!written.written) errno = written.error;
  return written.written;
}

namespace {

// `text` with its ASCII letters in lower case.
std::string lower_ascii_text(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return lower_ascii(c); });
  return text;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

}  // namespace

const temporary_names* listing_of(temporary_listings& run, std::string_view key,
                                  const record_dir& out, kept_listing& kept) {
  if (kept.sought) return kept.names;
  const auto counted = run.records.find(key);
  const file_identity identity =
      counted == run.records.end() || counted->second < records_worth_a_listing
          ? file_identity{}
          : identity_of(out, ".");
  if (!identity.known) {
    kept = {true, nullptr};
    return nullptr;
  }
  std::unique_lock<std::mutex> hold(run.turn);
  const auto [at, fresh] = run.folders.try_emplace(out.path);
  temporary_listings::folder& folder = at->second;
  if (fresh) folder.identity = identity;
  hold.unlock();
  if (!(folder.identity == identity)) {
    kept = {true, nullptr};
    return nullptr;
  }
  if (fresh) {
    // Reading a folder of many entries for a few records would cost more
    // than looking at their names: the listing gives up past eight entries
    // a record.
    list_temporaries(out, 8 * counted->second + 64, folder.names);
    hold.lock();
    folder.ready = true;
    hold.unlock();
    run.listed.notify_all();
  } else {
    // Another thread is reading the folder: waiting for it costs less than
    // lookups that would contend with its reading and with each other.
    hold.lock();
    run.listed.wait(hold, [&] { return folder.ready; });
  }
  kept = {true, &folder.names};
  return kept.names;
}

// Whether the CSV file `name` may be written in the output directory: its
// folder is open, and no earlier record of this run wrote that file there,
// by that name or one that the file system takes as the same file.
bool claim_output(const record_files& files, const std::string& name) {
  output_dir* const out = files.elsewhere;
  if (out == nullptr) return true;
  if (!files.out_opened) {
    if (!out->opened) errno = out->error;
    return false;
  }
  const std::string key = name.substr(out->prefix.size());
  const std::size_t leaf = files.prefix.size();
  const std::string folded_key = lower_ascii_text(key);
  // The folder, by its identity, and the file's own name: a folder reached
  // by two paths is one.
  const file_identity folder = identity_of(files.out, ".");
  std::string placed;
  if (folder.known) {
    placed.assign(std::to_string(folder.device))
        .append(":")
        .append(std::to_string(folder.file))
        .append("/")
        .append(name, leaf);
  }
  std::unique_lock<std::mutex> hold(out->claiming);
  // A name an earlier record of the run wrote is taken.
  if (!out->written.insert(key).second ||
      (folder.known && !out->placed.insert(placed).second)) {
    errno = EEXIST;
    return false;
  }
  // Only a name that folds into one written before, or one beyond ASCII,
  // which a file system may fold or normalise into another, may name a
  // file of this run by another name. Others are not looked up: a lookup
  // of a name that is not there holds up the links into its folder.
  const bool folded = out->folded.count(folded_key) != 0;
  const bool may_meet = !folder.known || folded || out->wide_names ||
                        !is_ascii(name.substr(leaf));
  hold.unlock();
  if (!may_meet) return true;
  const file_identity there = identity_of(files.out, name.c_str() + leaf);
  if (!there.known) return true;
  hold.lock();
  const bool same_file = out->files.count({there.device, there.file}) != 0;
  hold.unlock();
  if (same_file) {
    errno = EEXIST;
    return false;
  }
  if (!folded) return true;
  // A name that differs from one written only in case, and names a file
  // that its folder lists under no such name, is that file folded.
  std::vector<folder_entry> entries;
  const std::string_view own = std::string_view(name).substr(leaf);
  return folder_entries(files.out, entries) &&
         std::any_of(entries.begin(), entries.end(),
                     [&](const folder_entry& e) { return e.name == own; });
}

// Keeps the file that the CSV `name` written to the output directory is.
void note_output(const record_files& files, const std::string& name,
                 std::size_t leaf) {
  output_dir* const out = files.elsewhere;
  if (out == nullptr) return;
  const file_identity made = identity_of(files.out, name.c_str() + leaf);
  std::string key = lower_ascii_text(name.substr(out->prefix.size()));
  const bool wide = !is_ascii(name.substr(leaf));
  const std::lock_guard<std::mutex> hold(out->claiming);
  if (made.known) out->files.insert({made.device, made.file});
  if (wide) out->wide_names = true;
  out->folded.insert(std::move(key));
}

// Opens the directory `path` for the outputs of the run, with `make` first
// making it where it is missing. Where it cannot be opened, every record
// fails as its CSV file cannot be written there.
void open_output_dir(std::string_view path, bool make, output_dir& out,
                     named_folders* folders,
                     std::span<const std::string_view> mirrored) {
  out.prefix.assign(path);
  if (leaf_start(out.prefix) != out.prefix.size()) out.prefix += '/';
  if (make) {
    // An absolute path is made from the root, a relative one from the
    // working directory.
    const std::size_t root = out.prefix.starts_with('/') ? 1 : 0;
    const std::string_view made = std::string_view(out.prefix).substr(root);
    // Only the directory itself mirrors the folders; those above it mirror
    // none. A folder that can no longer be opened has no records to write.
    const std::size_t last =
        made.empty() ? 0 : made.substr(0, made.size() - 1).rfind('/') + 1;
    std::vector<record_dir> sources;
    for (const std::string_view folder : mirrored) {
      record_dir source;
      if (open_record_dir(folder, source)) sources.push_back(std::move(source));
    }
    record_dir start;
    record_dir above;
    out.opened =
        open_record_dir(out.prefix.substr(0, root), start) &&
        make_record_dir(start, made.substr(0, last), above, nullptr, folders) &&
        make_record_dir(above, made.substr(last), out.dir,
                        sources.empty() ? nullptr : sources.data(), folders,
                        sources.size());
    close_record_dir(above);
    close_record_dir(start);
    for (record_dir& source : sources) close_record_dir(source);
  } else {
    out.opened = open_record_dir(out.prefix, out.dir);
  }
  out.error = out.opened ? 0 : errno;
  out.written.clear();
  out.files.clear();
  out.folded.clear();
  out.placed.clear();
  out.wide_names = false;
}

}  // namespace rec2csv
