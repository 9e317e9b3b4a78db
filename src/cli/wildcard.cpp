#include "cli/wildcard.h"

#include <algorithm>

#include "os/file_io.h"

namespace rec2csv {

namespace {

// The length of the UTF-8 character that starts at `at`: its first byte and
// the continuation bytes after it.
std::size_t character_length(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() &&
         (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
    ++end;
  }
  return end - at;
}

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

bool matches_wildcard(std::string_view pattern, std::string_view name) {
  if (!name.empty() && name[0] == '.' &&
      (pattern.empty() || pattern[0] != '.')) {
    return false;
  }
  // The usual single pass: on a mismatch, the last `*` takes one character
  // more and matching goes on after it.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_name = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += character_length(name, n);
    } else if (p < pattern.size() &&
               same_name_character(
                   pattern.substr(p, character_length(pattern, p)),
                   name.substr(n, character_length(name, n)))) {
      p += character_length(pattern, p);
      n += character_length(name, n);
    } else if (star != std::string_view::npos) {
      p = star;
      star_name += character_length(name, star_name);
      n = star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// Appends to `expanded` the names that match the wildcards of `typed`, in
// byte order, or `typed` itself when it names a file or a record, or
// matches nothing.
void expand_one(const std::string& typed, std::vector<std::string>& expanded,
                record_dir& dir, std::vector<folder_entry>& entries) {
  const std::size_t first = expanded.size();
  const std::size_t leaf = leaf_start(typed);
  const std::string_view directory = std::string_view(typed).substr(0, leaf);
  const std::string pattern = typed.substr(leaf);
  entries.clear();
  if (!has_wildcard(directory) && open_record_dir(directory, dir)) {
    const bool named =
        exists(dir, pattern.c_str()) || exists(dir, (pattern + ".hdr").c_str());
    if (!named && folder_entries(dir, entries)) {
      for (const folder_entry& entry : entries) {
        if (matches_wildcard(pattern, entry.name)) {
          expanded.push_back(std::string(directory).append(entry.name));
        }
      }
    }
    close_record_dir(dir);
  }
  if (expanded.size() == first) {
    expanded.push_back(typed);
    return;
  }
  std::sort(expanded.begin() + static_cast<std::ptrdiff_t>(first),
            expanded.end());
  // A file's name is never an option: one that a dash starts, planted in a
  // shared folder as --output-dir=X.hdr, say, is named from the folder.
  for (std::size_t i = first; i < expanded.size(); ++i) {
    if (expanded[i].starts_with('-')) expanded[i].insert(0, "./");
  }
}

}  // namespace

void expand_wildcards(std::vector<std::string>& arguments) {
  std::vector<std::string> expanded;
  std::vector<folder_entry> entries;
  record_dir dir;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i == 0 || !has_wildcard(arguments[i])) {
      expanded.push_back(arguments[i]);
    } else {
      expand_one(arguments[i], expanded, dir, entries);
    }
  }
  arguments.swap(expanded);
}

std::span<const char* const> expanded_arguments(
    std::span<const char* const> arguments, std::vector<std::string>& texts,
    std::vector<const char*>& pointers) {
  texts.assign(arguments.begin(), arguments.end());
  expand_wildcards(texts);
  pointers.resize(texts.size());
  std::transform(texts.begin(), texts.end(), pointers.begin(),
                 [](const std::string& text) { return text.c_str(); });
  return {pointers.data(), pointers.size()};
}

}  // namespace rec2csv
