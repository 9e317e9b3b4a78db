#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "file_io.h"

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
  // name; the wide command line can.
  static std::vector<std::string> texts;
  static std::vector<const char*> pointers;
  int count = 0;
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_arguments == nullptr) {
    return {argv, static_cast<std::size_t>(argc)};
  }
  for (int i = 0; i < count; ++i) texts.push_back(utf8(wide_arguments[i]));
  LocalFree(wide_arguments);
  std::transform(texts.begin(), texts.end(), std::back_inserter(pointers),
                 [](const std::string& text) { return text.c_str(); });
  return {pointers.data(), pointers.size()};
}

bool exists(const char* name) {
  return GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

read_result read_start(const char* name, std::span<std::byte> buffer) {
  const std::wstring path = wide(name);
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

bool replace_file(const char* name, std::string_view bytes) {
  const HANDLE file = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = write_all(file, bytes) == bytes.size();
  if (!SetEndOfFile(file)) ok = false;
  if (!CloseHandle(file)) ok = false;
  return ok;
}

void report(report_stream stream, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(
      stream == report_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
    static_cast<void>(write_all(handle, bytes));
  }
}

}  // namespace rec2csv
