// The process on Windows: its arguments in UTF-8, its two streams and its
// threads.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "os/file_io.h"
#include "os/windows/windows.h"

namespace rec2csv {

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

void prepare_process() {}

// Windows files keep no marks, which is all the identity serves.
std::string_view build_identity() { return {}; }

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
  std::transform(texts.begin(), texts.end(), std::back_inserter(pointers),
                 [](const std::string& text) { return text.c_str(); });
  return {pointers.data(), pointers.size()};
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
  // Where even its record cannot be had, the thread is refused as where
  // the system refuses it: the work runs on fewer threads.
  // cppcheck reads the placement of std::nothrow as a value left unused.
  // cppcheck-suppress unreadVariable
  auto* thread = new (std::nothrow) worker_thread{nullptr, body, context};
  if (thread == nullptr) return nullptr;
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

// Windows handles have no limit of the process's own.
std::size_t descriptor_limit() { return std::size_t{1} << 20; }

unsigned processor_count() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

}  // namespace rec2csv
