#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "file_io.h"
#include "wildcard.h"

namespace rec2csv {

namespace {

// Windows names files in UTF-16; the converter's names are UTF-8.
std::wstring wide(const char* name) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, text.data(), length);
  text.resize(static_cast<std::size_t>(length - 1));
  return text;
}

std::string utf8(const wchar_t* text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr,
                      nullptr);
  bytes.resize(static_cast<std::size_t>(length - 1));
  return bytes;
}

// Writes as much of `bytes` as the file takes; the count written.
std::size_t write_all(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD piece =
        left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, piece, &written, nullptr) ||
        written == 0) {
      break;
    }
    done += written;
  }
  return done;
}

}  // namespace

void prepare_process() {}

std::span<const char* const> utf8_arguments(int argc, char** argv) {
  // The narrow arguments are in the ANSI code page, which cannot hold every
  // name; the wide command line can. Static: the span returned points into
  // these texts, which must last as long as the run.
  static std::vector<std::string> texts;
  static std::vector<const char*> pointers;
  int count = 0;
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_arguments == nullptr) {
    return {argv, static_cast<std::size_t>(argc)};
  }
  for (int i = 0; i < count; ++i) texts.push_back(utf8(wide_arguments[i]));
  LocalFree(wide_arguments);
  // Windows shells pass wildcards on; the program expands them, as a Unix
  // shell would have.
  expand_wildcards(texts);
  std::transform(texts.begin(), texts.end(), std::back_inserter(pointers),
                 [](const std::string& text) { return text.c_str(); });
  return {pointers.data(), pointers.size()};
}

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
  dir.path.assign(path);
  return true;
}

void close_record_dir(record_dir& dir) { dir.path.clear(); }

namespace {

std::wstring wide_in(const record_dir& dir, const char* leaf) {
  return wide((dir.path + leaf).c_str());
}

}  // namespace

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

read_result read_start(const record_dir& dir, const char* leaf,
                       std::span<std::byte> buffer) {
  const std::wstring path = wide_in(dir, leaf);
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A directory does not open as a file here; elsewhere it opens and
    // fails to read, and so it does here too.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return {directory, directory, 0};
  }
  read_result result{true, false, 0};
  while (result.length < buffer.size()) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data() + result.length,
                  static_cast<DWORD>(buffer.size() - result.length), &got,
                  nullptr)) {
      result.failed = true;
      break;
    }
    if (got == 0) break;
    result.length += got;
  }
  CloseHandle(file);
  return result;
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

// Bits that differ between runs, threads and attempts, and that no one can
// foresee as they could a process number.
unsigned long long unforeseeable(unsigned attempt) {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  unsigned long long mixed =
      static_cast<unsigned long long>(counter.QuadPart) ^
      (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
      (static_cast<unsigned long long>(GetCurrentThreadId()) << 16) ^
      reinterpret_cast<std::uintptr_t>(&counter) ^ attempt;
  // splitmix64's finaliser spreads every bit over the whole word.
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebull;
  return mixed ^ (mixed >> 31);
}

// Creates the temporary file beside `path` under a name of its own, new
// (CREATE_NEW), never opening an existing file, whatever holds a name
// there (a hard link to another file, say): BASE.csv.rec2csv-XXXXXXXXXXXX,
// its twelve letters unforeseeable, another name tried on a collision.
HANDLE create_temporary(const std::wstring& path, std::wstring& temporary) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    unsigned long long bits = unforeseeable(attempt);
    temporary = path + L".rec2csv-";
    for (int i = 0; i < 12; ++i, bits >>= 5) {
      temporary += L"abcdefghijklmnopqrstuvwxyz234567"[bits & 31];
    }
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// The new text goes to a file of its own beside the old one, which the
// replacing rename then puts in place in one step; it is removed on every
// failure. Its data reaches stable storage before the rename, and where
// the run flushes its folders, the rename returns only once it is there as
// well.
bool write_beside(const std::wstring& path, std::string_view bytes,
                  bool write_through) {
  std::wstring temporary;
  const HANDLE file = create_temporary(path, temporary);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok =
      write_all(file, bytes) == bytes.size() && FlushFileBuffers(file) != 0;
  if (!CloseHandle(file)) ok = false;
  const DWORD how =
      MOVEFILE_REPLACE_EXISTING | (write_through ? MOVEFILE_WRITE_THROUGH : 0);
  ok = ok && MoveFileExW(temporary.c_str(), path.c_str(), how) != 0;
  if (!ok) {
    // The caller tries again on some errors, so the removal must not hide
    // why this one failed.
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    SetLastError(error);
  }
  return ok;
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

named_folders::~named_folders() = default;

// No file waits here: each is flushed and named as it is written.
new_files::~new_files() = default;
void flush_waiting(new_files&) {}
write_result name_waiting(new_files&, std::size_t, named_folders*) {
  return {false, false};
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
  for (DWORD attempt = 1;; ++attempt) {
    if (replace_path(path, bytes, write_through)) return {true, false};
    if (attempt == 20 || !passing_refusal(GetLastError())) {
      return {false, false};
    }
    Sleep(attempt);
  }
}

// A killed run's temporary file carries that run's process number, so no
// later run can tell it from another run's file being written; it is left.
bool remove_leftover(const record_dir&, const char*) { return true; }

void report(report_stream stream, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(
      stream == report_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
    static_cast<void>(write_all(handle, bytes));
  }
}

bool directory_entries(const record_dir& dir,
                       std::vector<std::string>& entries) {
  const std::wstring pattern = wide_in(dir, "*");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    const std::wstring_view entry = found.cFileName;
    if (entry != L"." && entry != L"..") {
      entries.push_back(utf8(found.cFileName));
    }
  } while (FindNextFileW(search, &found));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  return FindClose(search) != 0 && complete;
}

bool is_folder(const record_dir& dir, const char* leaf) {
  std::wstring path = wide_in(dir, leaf);
  if (path.empty()) path = L".";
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

bool make_record_dir(const record_dir& base, std::string_view relative,
                     record_dir& dir) {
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
    static_cast<void>(CreateDirectoryW(wide(prefix.c_str()).c_str(), nullptr));
  }
  return is_folder(dir, "");
}

bool read_whole(const char* path, std::string& bytes) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  const HANDLE file =
      standard_input
          ? GetStdHandle(STD_INPUT_HANDLE)
          : CreateFileW(wide(path).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
  bool ok = true;
  char piece[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
      // A pipe whose writer has gone ends so.
      ok = GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) break;
    bytes.append(piece, got);
  }
  if (!standard_input) CloseHandle(file);
  return ok;
}

// Windows asks a console program to stop by an event of its own, which
// these signals do not stand for.
void hold_stop_signals_for_threads() {}
int take_stop_signal() { return 0; }
void end_by_signal(int) {}

bool error_stream_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

struct worker_thread {
  HANDLE handle;
  void (*body)(void*);
  void* context;
};

namespace {

DWORD WINAPI thread_start(void* thread) {
  auto* self = static_cast<worker_thread*>(thread);
  self->body(self->context);
  return 0;
}

}  // namespace

worker_thread* start_thread(void (*body)(void*), void* context) {
  auto* thread = new worker_thread{nullptr, body, context};
  thread->handle = CreateThread(nullptr, 0, thread_start, thread, 0, nullptr);
  if (thread->handle == nullptr) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void join_thread(worker_thread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

void pause_briefly() { Sleep(1); }

unsigned processor_count() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

}  // namespace rec2csv
