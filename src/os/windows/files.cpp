// Files on Windows, named in UTF-16, reached by the path of their folder.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "os/file_io.h"
#include "os/leftovers.h"
#include "os/output_text.h"
#include "os/windows/windows.h"

namespace rec2csv {

// Windows names files in UTF-16; the converter's names are UTF-8.
std::wstring wide(const char* name) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, text.data(), length);
  text.resize(static_cast<std::size_t>(length - 1));
  return text;
}

void keep_reason() {
  // Each Windows error and the C library's code for it.
  using meaning = std::pair<DWORD, int>;
  static constexpr meaning meanings[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_INVALID_DRIVE, ENOENT},
      {ERROR_BAD_NETPATH, ENOENT},
      {ERROR_BAD_NET_NAME, ENOENT},
      {ERROR_INVALID_NAME, ENOENT},
      {ERROR_BAD_PATHNAME, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_SHARING_VIOLATION, EACCES},
      {ERROR_LOCK_VIOLATION, EACCES},
      {ERROR_WRITE_PROTECT, EROFS},
      {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_DIRECTORY, ENOTDIR},
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
      {ERROR_OUTOFMEMORY, ENOMEM},
      {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
      {ERROR_BROKEN_PIPE, EPIPE},
      {ERROR_NO_DATA, EPIPE},
      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
      {ERROR_NOT_SAME_DEVICE, EXDEV},
  };
  const DWORD error = GetLastError();
  // std::find_if rather than std::ranges::find, which libc++ 14 lacks.
  const auto found =
      std::find_if(std::begin(meanings), std::end(meanings),
                   [error](const meaning& m) { return m.first == error; });
  errno = found == std::end(meanings) ? EIO : found->second;
}

namespace {

// Whether `part`, one part of a path, names a device to Windows: CON, PRN,
// AUX, NUL, COM0 to COM9, LPT0 to LPT9 (and their superscript forms),
// CONIN$ or CONOUT$, in any case, alone or with an extension or trailing
// spaces, as COM1.txt and "nul " are.
bool device_part(std::wstring_view part) {
  part = part.substr(0, part.find(L'.'));
  while (!part.empty() && part.back() == L' ') part.remove_suffix(1);
  const auto upper = [](wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  };
  std::wstring name;
  for (const wchar_t c : part) name += upper(c);
  constexpr const wchar_t* devices[] = {L"CON", L"PRN",    L"AUX",
                                        L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::any_of(std::begin(devices), std::end(devices),
                  [&name](const wchar_t* device) { return name == device; })) {
    return true;
  }
  const std::wstring_view digits = L"0123456789\u00b9\u00b2\u00b3";
  return name.size() == 4 &&
         (name.starts_with(L"COM") || name.starts_with(L"LPT")) &&
         digits.find(name[3]) != std::wstring_view::npos;
}

}  // namespace

std::wstring system_name(std::string_view name) {
  std::wstring path = wide(std::string(name.empty() ? "." : name).c_str());
  if (path.empty()) return {};
  // A name already in the system's own form is taken as it is.
  if (path.starts_with(LR"(\\?\)")) return path;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = path.size();
    if (device_part(std::wstring_view(path).substr(start, end - start))) {
      SetLastError(ERROR_INVALID_NAME);
      return {};
    }
    start = end + 1;
  }
  // The full path, with "." and ".." resolved and the last part's trailing
  // dots and spaces dropped, as Windows reads any name; the prefix then
  // hands it to the file system as it is, at any length.
  const DWORD room = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (room == 0) return {};
  std::wstring full(room, L'\0');
  const DWORD length =
      GetFullPathNameW(path.c_str(), room, full.data(), nullptr);
  if (length == 0 || length >= room) return {};
  full.resize(length);
  if (full.starts_with(LR"(\\.\)")) return {};
  // The separator after a folder's name goes, but at the root of a drive
  // or share: a prefixed name is taken as it is, where an unprefixed one
  // would have lost it.
  std::size_t root = 3;
  if (full.starts_with(LR"(\\)")) {
    root = full.size();
    for (std::size_t at = 2, parts = 0; at < full.size(); ++at) {
      if (full[at] == L'\\' && ++parts == 2) {
        root = at + 1;
        break;
      }
    }
  }
  while (full.size() > root && full.back() == L'\\') full.pop_back();
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// Windows shells pass wildcards on, for the program to expand.
bool shell_expands_wildcards() { return false; }

std::size_t leaf_start(std::string_view name) {
  const std::size_t separator = name.find_last_of("/\\:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// Windows offers no handle through which files are opened relative to a
// directory, so the directory is kept as the part of the names before the
// file's own.
bool same_name_character(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // The names' own comparison: Windows folds a name's letters by its
  // upper-case table, which covers every script, not only ASCII.
  wchar_t wide_a[8];
  wchar_t wide_b[8];
  const int length_a = MultiByteToWideChar(
      CP_UTF8, MB_ERR_INVALID_CHARS, a.data(), static_cast<int>(a.size()),
      wide_a, static_cast<int>(std::size(wide_a)));
  const int length_b = MultiByteToWideChar(
      CP_UTF8, MB_ERR_INVALID_CHARS, b.data(), static_cast<int>(b.size()),
      wide_b, static_cast<int>(std::size(wide_b)));
  return length_a > 0 && length_b > 0 &&
         CompareStringOrdinal(wide_a, length_a, wide_b, length_b, TRUE) ==
             CSTR_EQUAL;
}

bool open_record_dir(std::string_view path, record_dir& dir) {
  // As on POSIX, a folder is opened only where one is there: a name that
  // is not a folder is neither walked nor read from.
  if (!path.empty()) {
    const DWORD attributes = GetFileAttributesW(system_name(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      keep_reason();
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      errno = ENOTDIR;
      return false;
    }
  }
  dir.path.assign(path);
  return true;
}

void close_record_dir(record_dir& dir) { dir.path.clear(); }

std::wstring wide_in(const record_dir& dir, const char* leaf) {
  return system_name(dir.path + leaf);
}

bool exists(const record_dir& dir, const char* leaf) {
  return GetFileAttributesW(wide_in(dir, leaf).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

file_identity identity_of(const record_dir& dir, const char* leaf) {
  const HANDLE file =
      CreateFileW(wide_in(dir, leaf).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info;
  file_identity identity;
  if (GetFileInformationByHandle(file, &info)) {
    identity = {true, info.dwVolumeSerialNumber,
                (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                    info.nFileIndexLow};
  }
  CloseHandle(file);
  return identity;
}

namespace {

bool same_contents(HANDLE file, std::string_view bytes) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) ||
      static_cast<unsigned long long>(size.QuadPart) != bytes.size()) {
    return false;
  }
  char piece[4096];
  std::size_t at = 0;
  while (at < bytes.size()) {
    DWORD got = 0;
    const auto want =
        static_cast<DWORD>(std::min(sizeof piece, bytes.size() - at));
    if (!ReadFile(file, piece, want, &got, nullptr) || got == 0 ||
        std::memcmp(piece, bytes.data() + at, got) != 0) {
      return false;
    }
    at += got;
  }
  return true;
}

// Whether a failed open or rename may be a moment's: Windows refuses both
// while another process replaces the same file or holds it without sharing
// (another run on the record, an indexer or a virus scanner), and denies
// access while a replaced file's deletion is pending.
bool passing_refusal(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// An existing file this user may not write is refused, not renamed over;
// one that already holds exactly the new bytes keeps them and gets the time
// of now. A device or pipe takes the bytes directly.
bool replace_path(const std::wstring& path, std::string_view bytes,
                  bool write_through) {
  // A name that Windows takes for a device is never written.
  if (path.empty()) return false;
  const HANDLE existing =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return false;
    return write_beside(path, bytes, write_through);
  }
  bool ok = false;
  if (GetFileType(existing) != FILE_TYPE_DISK) {
    ok = write_all(existing, bytes) == bytes.size();
  } else if (same_contents(existing, bytes)) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ok = SetFileTime(existing, nullptr, &now, &now) != 0;
  } else {
    CloseHandle(existing);
    return write_beside(path, bytes, write_through);
  }
  if (!CloseHandle(existing)) ok = false;
  return ok;
}

}  // namespace

// No file waits here: each is flushed and named as it is written.
new_files::~new_files() = default;

void flush_waiting(new_files&) {}
write_result name_waiting(new_files&, std::size_t, named_folders*) {
  return {};
}

void drop_waiting(new_files&, std::size_t) {}
void end_waiting(new_files& waiting) { waiting.files.clear(); }

// Each rename of a run that flushes its folders was written through.
bool flush_folders(named_folders& folders) {
  folders.held.clear();
  return true;
}

// The folders are the seam's, which the POSIX side records its names in.
write_result replace_file(const record_dir& dir, const char* leaf,
                          // cppcheck-suppress constParameterPointer
                          std::string_view bytes, named_folders* folders,
                          new_files*) {
  const std::wstring path = wide_in(dir, leaf);
  const bool write_through = folders != nullptr && folders->wanted;
  // A refusal that may pass is tried again for about a fifth of a second
  // before it counts, so that runs on one record at once all succeed; a
  // file that is truly not the user's to write is then refused as before.
  write_result result;
  for (DWORD attempt = 1;; ++attempt) {
    result.written = replace_path(path, bytes, write_through);
    if (result.written) return result;
    if (attempt == 20 || !passing_refusal(GetLastError())) {
      keep_reason();
      result.error = errno;
      return result;
    }
    Sleep(attempt);
  }
}

// A killed run's temporary file carries that run's process number, so no
// later run can tell it from another run's file being written; it is left,
// and no folder is listed for leftovers, and no name is said to stay.
leftover_name remove_leftover(const record_dir&, const char*) { return {}; }

void list_temporaries(const record_dir&, std::size_t, temporary_names& found) {
  found = {};
}

write_result replace_file(const record_dir& dir, const char* leaf,
                          std::string_view bytes, named_folders* folders,
                          new_files* waiting, const temporary_names*) {
  return replace_file(dir, leaf, bytes, folders, waiting);
}

// Files here keep no marks: the text is always made, and compared.
write_result replace_text(const record_dir& dir, const char* leaf,
                          const output_text& text, named_folders* folders,
                          new_files* waiting, const temporary_names*) {
  return replace_file(dir, leaf, text.make(text.context), folders, waiting);
}

void report(report_stream stream, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(
      stream == report_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
    static_cast<void>(write_all(handle, bytes));
  }
}

bool is_folder(const record_dir& dir, const char* leaf) {
  const std::wstring path = wide_in(dir, leaf);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool folder_entries(const record_dir& dir, std::vector<folder_entry>& entries) {
  const std::wstring pattern = wide_in(dir, "*");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    const std::wstring_view entry = found.cFileName;
    if (entry != L"." && entry != L"..") {
      // A junction or a link to a folder is a reparse point: not walked.
      const bool folder =
          (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      entries.push_back({utf8(found.cFileName), folder});
    }
  } while (FindNextFileW(search, &found));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  return FindClose(search) != 0 && complete;
}

// A new folder takes what its parent's inheritable access gives it, as
// Windows folders do, rather than that of the folder it mirrors.
bool make_record_dir(const record_dir& base, std::string_view relative,
                     record_dir& dir, const record_dir*, named_folders*,
                     std::size_t) {
  dir.path.assign(base.path).append(relative);
  std::string prefix = base.path;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    prefix.append(relative.substr(start, end - start)).append("/");
    start = end + 1;
    // A part that exists, or a drive, refuses to be made; only the folder
    // at the end must be there.
    static_cast<void>(CreateDirectoryW(system_name(prefix).c_str(), nullptr));
  }
  // The reason of a folder that is not there is that of its making.
  if (is_folder(dir, "")) return true;
  keep_reason();
  return false;
}

}  // namespace rec2csv
