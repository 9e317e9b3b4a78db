// The temporary file of a replacement on Windows: created new under a name
// no one can foresee, written whole, then moved over the old file.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "os/file_io.h"
#include "os/windows/windows.h"

namespace rec2csv {

namespace {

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

}  // namespace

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

}  // namespace rec2csv
