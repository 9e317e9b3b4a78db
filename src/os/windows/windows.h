// What the files of the Windows seam share among themselves.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "os/file_io.h"

namespace rec2csv {

std::string utf8(const wchar_t* text);

// Writes as much of `bytes` as the file takes; the count written.
std::size_t write_all(HANDLE file, std::string_view bytes);

// Windows names files in UTF-16; the converter's names are UTF-8.
std::wstring wide(const char* name);

// The new text goes to a file of its own beside the old one, which the
// replacing rename then puts in place in one step; it is removed on every
// failure. Its data reaches stable storage before the rename, and where
// the run flushes its folders, the rename returns only once it is there as
// well.
bool write_beside(const std::wstring& path, std::string_view bytes,
                  bool write_through);

// The name the system is handed for the UTF-8 path `name` (empty: the
// working directory): its full path after the prefix \\?\, so that no
// part of it is taken for a device and a path of any length is reached;
// empty, which no file has, where a part of it names a device (AUX, COM1,
// CON, NUL and the rest, with an extension or without, in any case), since
// only files on disk are opened.
// Example: system_name("data/RUN1.hdr") in C:\work ->
// L"\\?\C:\work\data\RUN1.hdr"; system_name("out/com1.csv") -> L"".
std::wstring system_name(std::string_view name);

// The UTF-16 name of the file `leaf` in the folder `dir`, as system_name()
// gives it.
std::wstring wide_in(const record_dir& dir, const char* leaf);

// Keeps the reason of the Windows call that just failed, GetLastError(),
// where the callers read the system's reason: in errno, as the C library's
// code that means the same (EIO where none does), so that a run's report
// and the library give the texts they give elsewhere.
// Example: after ERROR_FILE_EXISTS, errno is EEXIST.
void keep_reason();

}  // namespace rec2csv
