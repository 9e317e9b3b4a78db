// Reading the start of an input file, or a whole list of names, on Windows.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "os/file_io.h"
#include "os/windows/windows.h"

namespace rec2csv {

read_result read_start(const record_dir& dir, const char* leaf,
                       std::span<std::byte> buffer) {
  const std::wstring path = wide_in(dir, leaf);
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    keep_reason();
    const int reason = errno;
    // A directory does not open as a file here; elsewhere it opens and
    // fails to read, and so it does here too.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    errno = reason;
    return {directory, directory, 0};
  }
  // Only a file on disk is read: a record named like a device (AUX, COM1,
  // CON) would otherwise read the device, and a pipe could wait. Such a
  // file reads as empty, as a FIFO without a writer does elsewhere.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return {true, false, 0};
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

bool read_whole(const char* path, std::string& bytes) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  const HANDLE file =
      standard_input
          ? GetStdHandle(STD_INPUT_HANDLE)
          : CreateFileW(system_name(path).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
  // A list named on the command line is a file on disk, as on POSIX; a
  // device such as NUL or COM1 is refused.
  if (!standard_input && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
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

}  // namespace rec2csv
