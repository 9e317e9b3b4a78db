#include "wildcard.h"

#include <algorithm>

#include "file_io.h"

namespace rec2csv {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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

// Where the last part of a name starts: after its last separator, or after
// a drive's colon.
std::size_t last_part(std::string_view name) {
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) return separator + 1;
  return name.size() >= 2 && name[1] == ':' ? 2 : 0;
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
    } else if (p < pattern.size() && lower(pattern[p]) == lower(name[n])) {
      ++p;
      ++n;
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

void expand_wildcards(std::vector<std::string>& arguments) {
  std::vector<std::string> expanded;
  std::vector<std::string> entries;
  std::string name;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& typed = arguments[i];
    name.assign(typed).append(".hdr");
    if (i == 0 || !has_wildcard(typed) || exists(typed.c_str()) ||
        exists(name.c_str())) {
      expanded.push_back(typed);
      continue;
    }
    const std::size_t part = last_part(typed);
    const std::string directory = typed.substr(0, part);
    const std::string_view pattern = std::string_view(typed).substr(part);
    entries.clear();
    const std::size_t first = expanded.size();
    if (!has_wildcard(directory) &&
        directory_entries(directory.empty() ? "." : directory.c_str(),
                          entries)) {
      for (const std::string& entry : entries) {
        if (matches_wildcard(pattern, entry))
          expanded.push_back(directory + entry);
      }
    }
    if (expanded.size() == first) {
      expanded.push_back(typed);
    } else {
      std::sort(expanded.begin() + static_cast<std::ptrdiff_t>(first),
                expanded.end());
    }
  }
  arguments.swap(expanded);
}

}  // namespace rec2csv
