// The one owner of a descriptor in the seam: it closes what it holds when
// it goes, so that no way out of a function leaves one open.
#pragma once

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace rec2csv {

// Closes the descriptor `fd`; false when the close reports an error (a
// network file system may report there what it could not write). Windows
// has such descriptors only from its C library.
inline bool close_descriptor(int fd) {
#ifdef _WIN32
  return _close(fd) == 0;
#else
  return ::close(fd) == 0;
#endif
}

// A descriptor, or -1 for none, closed with the owner unless released.
// Example: { unique_fd fd(open("RUN1.csv", O_RDONLY)); } closes it; after
// int raw = fd.release(), fd.get() is -1 and raw stays open.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // Gives the descriptor up to the caller, who closes it.
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes what is held, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) static_cast<void>(close_descriptor(fd_));
    fd_ = fd;
  }

  // Closes what is held now; false when the close reports an error. Holding
  // nothing closes nothing, without error.
  [[nodiscard]] bool close() {
    const int fd = release();
    return fd < 0 || close_descriptor(fd);
  }

 private:
  int fd_ = -1;
};

}  // namespace rec2csv
