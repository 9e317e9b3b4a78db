#include "e2e.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace rec2csv_test {

namespace fs = std::filesystem;

temp_dir::temp_dir() {
  std::string pattern =
      (fs::temp_directory_path() / "rec2csv-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

namespace {

// Sets or clears the append-only flag of the directory `path`.
bool set_append_only(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok && ((flags & FS_APPEND_FL) != 0) != on) {
    flags ^= FS_APPEND_FL;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

temp_dir::~temp_dir() {
  std::error_code ignored;
  // Give back the permissions a test took away, so that everything goes.
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      set_append_only(it->path().string(), false);
    }
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, ignored);
    }
  }
  fs::remove_all(path, ignored);
}

bool append_only_directories() {
  if (geteuid() != 0) return false;
  const temp_dir probe;
  return set_append_only(probe.path, true) &&
         set_append_only(probe.path, false);
}

bool pseudo_terminals() {
  const int controller = posix_openpt(O_RDWR | O_NOCTTY);
  if (controller < 0) return false;
  const bool usable = grantpt(controller) == 0 && unlockpt(controller) == 0;
  close(controller);
  return usable;
}

bool room_for(std::uintmax_t files, std::uintmax_t bytes) {
  struct statvfs space = {};
  if (statvfs(fs::temp_directory_path().c_str(), &space) != 0) return false;
  // Each small file takes a block of its own, and a quarter more is kept
  // free for the rest of the suite. A file system that counts no inodes
  // (btrfs) has no limit on them.
  const std::uintmax_t needed = (bytes + files * space.f_frsize) / 4 * 5;
  const bool inodes = space.f_files == 0 || space.f_favail >= files / 4 * 5;
  return inodes &&
         static_cast<std::uintmax_t>(space.f_bavail) * space.f_frsize >= needed;
}

readiness make_readiness() {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe");
  return {ends[0], ends[1]};
}

void say_ready(readiness& r) {
  close(r.read_end);
  const char byte = 'r';
  if (write(r.write_end, &byte, 1) != 1) _exit(5);
  close(r.write_end);
}

void wait_ready(readiness& r) {
  close(r.write_end);
  char byte;
  // One byte once the child is ready, or none when it ended before.
  while (read(r.read_end, &byte, 1) < 0 && errno == EINTR) {
  }
  close(r.read_end);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {

std::vector<pid_t> brief_readers;

// A reader that takes 100 bytes from the FIFO and goes away, as a pipeline
// whose consumer stops early does. It opens the FIFO first and shrinks its
// buffer to a page, so that the writer cannot leave all its bytes in it
// before the reader is gone.
void start_brief_reader(const std::string& path) {
  readiness ready = make_readiness();
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0 || fcntl(fd, F_SETPIPE_SZ, 4096) < 0) _exit(1);
    say_ready(ready);
    char bytes[100];
    std::size_t got = 0;
    while (got < sizeof bytes) {
      pollfd wait_for{fd, POLLIN, 0};
      if (poll(&wait_for, 1, 60000) <= 0) break;
      const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
      if (n > 0) got += static_cast<std::size_t>(n);
      if (n == 0) usleep(100);
    }
    _exit(0);
  }
  brief_readers.push_back(child);
  // The reader holds the FIFO open before the converter starts.
  wait_ready(ready);
}

void end_brief_readers() {
  for (const pid_t reader : brief_readers) {
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
  }
  brief_readers.clear();
}

}  // namespace

std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(dir, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (name.find("rec2csv-") != std::string::npos) found.push_back(name);
  }
  return found;
}

void lay_out(const std::string& dir, const std::vector<file_spec>& files) {
  for (const file_spec& f : files) {
    const fs::path path = fs::path(dir) / f.path;
    fs::create_directories(path.parent_path());
    switch (f.kind) {
      case file_kind::regular: {
        std::ofstream out(path, std::ios::binary);
        out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
        break;
      }
      case file_kind::directory:
        fs::create_directories(path);
        break;
      case file_kind::symlink:
        fs::create_symlink(f.bytes, path);
        break;
      case file_kind::fifo:
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        break;
      case file_kind::missing:
        break;
      case file_kind::unreadable: {
        std::ofstream out(path, std::ios::binary);
        out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
        out.close();
        fs::permissions(path, fs::perms::none);
        break;
      }
      case file_kind::unwritable_directory:
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
        break;
      case file_kind::foreign_symlink:
        fs::create_symlink(f.bytes, path);
        // The conventional uid of nobody.
        if (lchown(path.c_str(), 65534, 65534) != 0) {
          throw std::runtime_error("lchown needs root");
        }
        break;
      case file_kind::fifo_brief_reader:
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        start_brief_reader(path.string());
        break;
      case file_kind::hard_link:
        fs::create_hard_link(fs::path(dir) / f.bytes, path);
        break;
      case file_kind::append_only_directory:
        fs::create_directories(path);
        if (!set_append_only(path.string(), true)) {
          throw std::runtime_error("chattr +a needs root and ext4");
        }
        break;
    }
    if (f.owner != 0 && lchown(path.c_str(), f.owner, f.owner) != 0) {
      throw std::runtime_error("lchown needs root");
    }
    if (f.mode != 0) chmod(path.c_str(), f.mode);
  }
}

namespace {

// The binary under test and the emulator that runs it, where the environment
// names them (a cross build's binary under qemu-user or wine), else this
// build's own binary.
std::vector<std::string> command_prefix() {
  std::vector<std::string> prefix;
  if (const char* emulator = std::getenv("REC2CSV_EMULATOR")) {
    std::istringstream words(emulator);
    for (std::string word; words >> word;) prefix.push_back(word);
  }
  const char* binary = std::getenv("REC2CSV_BINARY");
  prefix.push_back(binary ? binary : REC2CSV_BINARY);
  return prefix;
}

// A copy of the binary `binary` that every user may run. A run made by
// another user cannot reach a build tree under a home folder of mode 0700
// (/root, typically), so such runs start a copy in a folder of its own,
// made once and removed when the tests end.
const std::string& binary_for_any_user(const std::string& binary) {
  static const std::string copy = [&binary] {
    char folder[] = "/tmp/rec2csv-e2e-bin-XXXXXX";
    if (mkdtemp(folder) == nullptr) return binary;
    const std::string path = std::string(folder) + "/rec2csv";
    std::error_code error;
    fs::copy_file(binary, path, error);
    fs::permissions(folder, fs::perms(0755), error);
    fs::permissions(path, fs::perms(0755), error);
    static const std::string made = folder;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
    return error ? binary : path;
  }();
  return copy;
}

// Starts the converter in `dir` with standard output and the error stream
// going to the files named.
pid_t spawn(const std::string& dir, const run_options& options,
            const std::string& out_path, const std::string& err_path,
            int terminal = -1) {
  std::vector<std::string> args = command_prefix();
  if (options.user != 0) args.back() = binary_for_any_user(args.back());
  args.insert(args.begin(), options.tracer.begin(), options.tracer.end());
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (!options.stdin_path.empty()) {
      const int in = open(options.stdin_path.c_str(), O_RDONLY);
      if (in < 0) _exit(124);
      dup2(in, 0);
      close(in);
    }
    const int err = terminal >= 0 ? terminal
                                  : open(err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    if (options.close_stdout) {
      close(1);
    } else if (options.broken_pipe) {
      int ends[2];
      if (pipe(ends) != 0) _exit(122);
      close(ends[0]);
      dup2(ends[1], 1);
      close(ends[1]);
      // The default disposition, as a shell gives it, whatever the test
      // runner set.
      signal(SIGPIPE, SIG_DFL);
    } else {
      const std::string& target =
          options.stdout_path.empty() ? out_path : options.stdout_path;
      const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
    }
    if (options.file_size_limit >= 0) {
      // The default disposition, as a shell gives it: the run itself must
      // keep the signal from ending it.
      signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.user != 0 && !become(options.user, options.extra_group)) {
      _exit(123);
    }
    execvp(argv[0], argv.data());
    // Why it failed, in digits, on the error stream the test reads.
    char digits[8] = "exec  \n";
    digits[5] = static_cast<char>('0' + errno % 10);
    digits[4] = static_cast<char>('0' + errno / 10 % 10);
    static_cast<void>(write(2, digits, 7));
    _exit(121);
  }
  return child;
}

}  // namespace

bool become(unsigned user, unsigned extra_group) {
  const gid_t group = static_cast<gid_t>(user);
  const gid_t extra = static_cast<gid_t>(extra_group);
  return setgroups(extra_group == 0 ? 0 : 1, &extra) == 0 &&
         setresgid(group, group, group) == 0 &&
         setresuid(static_cast<uid_t>(user), static_cast<uid_t>(user),
                   static_cast<uid_t>(user)) == 0;
}

pid_t act_when_opened(const std::string& path,
                      const std::function<bool()>& act) {
  const int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (watch < 0) return -1;
  if (fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                    path.c_str()) != 0) {
    close(watch);
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    pollfd wait_for{watch, POLLIN, 0};
    fanotify_event_metadata event{};
    if (poll(&wait_for, 1, 60000) != 1 ||
        read(watch, &event, sizeof event) <
            static_cast<ssize_t>(sizeof event)) {
      _exit(1);
    }
    const bool done = act();
    // The open goes on, on the file it found.
    const fanotify_response allow{event.fd, FAN_ALLOW};
    static_cast<void>(write(watch, &allow, sizeof allow));
    close(event.fd);
    _exit(done ? 0 : 2);
  }
  // An open that no one answers waits; closing the last descriptor of the
  // watch lets it go on, so only the helper keeps one.
  close(watch);
  return child;
}

pid_t swap_when_opened(const std::string& path,
                       const std::string& replacement) {
  return act_when_opened(
      path, [&] { return rename(replacement.c_str(), path.c_str()) == 0; });
}

pid_t start_rec2csv(const std::string& dir, const run_options& options) {
  return spawn(dir, options, "/dev/null", "/dev/null");
}

run_result run_rec2csv(const std::string& dir, const run_options& options) {
  const temp_dir capture;
  const std::string out_path = capture.path + "/stdout";
  const std::string err_path = capture.path + "/stderr";
  // A pseudo-terminal's other end, read as the run goes, since what stands
  // unread when the run ends is lost.
  int controller = -1;
  int terminal = -1;
  if (options.terminal_err) {
    controller = posix_openpt(O_RDWR | O_NOCTTY);
    if (controller < 0 || grantpt(controller) != 0 ||
        unlockpt(controller) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    terminal = open(ptsname(controller), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    fcntl(controller, F_SETFL, O_NONBLOCK);
  }
  const pid_t child = spawn(dir, options, out_path, err_path, terminal);
  if (terminal >= 0) close(terminal);
  std::string from_terminal;
  const auto read_terminal = [&] {
    char piece[4096];
    ssize_t n;
    while (controller >= 0 && (n = read(controller, piece, sizeof piece)) > 0) {
      from_terminal.append(piece, static_cast<std::size_t>(n));
    }
  };

  int wait_status = 0;
  for (int waited = 0;; ++waited) {
    read_terminal();
    const pid_t done = waitpid(child, &wait_status, WNOHANG);
    if (done == child) break;
    if (waited == 60000) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
      break;
    }
    usleep(1000);
  }
  run_result result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                         : 128 + WTERMSIG(wait_status);
  result.out = read_file(out_path);
  read_terminal();
  if (controller >= 0) close(controller);
  result.err = options.terminal_err ? from_terminal : read_file(err_path);
  return result;
}

file_state state_of(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return {file_kind::missing, 0, ""};
  file_state state{file_kind::regular, info.st_ino, "", info.st_mode & 07777};
  if (S_ISDIR(info.st_mode)) {
    state.kind = file_kind::directory;
  } else if (S_ISLNK(info.st_mode)) {
    state.kind = file_kind::symlink;
    state.bytes = fs::read_symlink(path).string();
  } else if (S_ISFIFO(info.st_mode)) {
    state.kind = file_kind::fifo;
  } else {
    state.bytes = read_file(path);
  }
  return state;
}

namespace {

// The example record and the golden files, where the environment moves them
// (a copy an unprivileged user can read), else in the source tree.
std::string source_folder(const char* variable, const char* built_in) {
  const char* moved = std::getenv(variable);
  return moved ? moved : built_in;
}

}  // namespace

std::string example_header() {
  return read_file(source_folder("REC2CSV_EXAMPLES", REC2CSV_EXAMPLES) +
                   "/RUN1.hdr");
}

std::string example_samples() {
  return read_file(source_folder("REC2CSV_EXAMPLES", REC2CSV_EXAMPLES) +
                   "/RUN1.dat");
}

std::string documentation(const char* name) {
  return read_file(source_folder("REC2CSV_DOCS", REC2CSV_DOCS) + "/" + name);
}

std::string golden(const char* name) {
  return read_file(source_folder("REC2CSV_TEST_DATA", REC2CSV_TEST_DATA) + "/" +
                   name);
}

const char overflow_report[] =
    "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n";

std::string header_of(const std::string& x_origin, const std::string& y_offset,
                      const std::string& x_step, const std::string& y_scale) {
  return "test record\r\n\r\n\r\n" + x_origin + "\r\n" + y_offset + "\r\n" +
         x_step + "\r\n" + y_scale + "\r\n512\r\n128\r\n";
}

std::string repeated(const std::string& line, std::size_t times) {
  std::string text;
  text.reserve(line.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += line;
  return text;
}

std::vector<file_spec> record(const std::string& base,
                              std::vector<file_spec> more) {
  std::vector<file_spec> files = record_of(base, example_header());
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

std::vector<file_spec> record_of(const std::string& base,
                                 const std::string& header_text) {
  return {{base + ".hdr", header_text}, {base + ".dat", example_samples()}};
}

std::vector<file_spec> records(
    std::initializer_list<std::vector<file_spec>> parts) {
  std::vector<file_spec> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::string cant_find(const std::string& name) {
  return "ERROR: can't find file " + name + "\n";
}

std::string cant_write(const std::string& name) {
  return "ERROR: can't write file " + name + "\n";
}

bool target_is_windows() {
  const char* emulator = std::getenv("REC2CSV_EMULATOR");
  return emulator != nullptr && std::string(emulator).rfind("wine", 0) == 0;
}

run_options bound_by_permissions(run_options options) {
  if (geteuid() == 0) {
    options.user = 61503;
    options.user_owns_files = true;
  }
  return options;
}

namespace {

// Gives `dir` and everything below it to `user` and the group of the same
// number, links themselves rather than what they name.
void give_tree(const std::string& dir, unsigned user) {
  const auto id = static_cast<uid_t>(user);
  if (lchown(dir.c_str(), id, id) != 0) throw std::runtime_error("lchown");
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (lchown(entry.path().c_str(), id, id) != 0) {
      throw std::runtime_error("lchown");
    }
  }
}

}  // namespace

void check(const run_case& c) {
  SCOPED_TRACE(c.name);
  if (c.posix_only != nullptr && target_is_windows()) {
    std::printf("skipped on Windows, %s: %s\n", c.posix_only, c.name);
    return;
  }

  const temp_dir dir;
  lay_out(dir.path, c.files);
  std::map<std::string, file_state> before;
  for (const file_spec& f : c.files) {
    before[f.path] = state_of(dir.path + "/" + f.path);
  }
  run_options options = c.options;
  options.args = c.args;
  if (options.user != 0 && options.user_owns_files) {
    give_tree(dir.path, options.user);
  } else if (options.user != 0) {
    // Another user's run must reach the directory.
    chmod(dir.path.c_str(), 0755);
  }
  const run_result result = run_rec2csv(dir.path, options);
  end_brief_readers();
  // Temporary names the case lays out itself, or expects to stay, are
  // checked with the other files.
  for (const std::string& name : leftovers(dir.path)) {
    const auto named = [&](const file_spec& f) {
      return fs::path(f.path).filename() == name;
    };
    const auto kept = [&](const file_spec& f) {
      return named(f) && f.kind != file_kind::missing;
    };
    const bool laid_out = std::any_of(c.files.begin(), c.files.end(), named);
    const bool changed = std::any_of(c.changed.begin(), c.changed.end(), named);
    EXPECT_TRUE((laid_out && !changed) ||
                std::any_of(c.changed.begin(), c.changed.end(), kept))
        << name << " left";
  }
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("runtime error:"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  for (const file_spec& f : c.changed) {
    SCOPED_TRACE("file " + f.path.substr(0, 80));
    const file_state after = state_of(dir.path + "/" + f.path);
    EXPECT_EQ(after.kind, f.kind);
    EXPECT_TRUE(after.bytes == f.bytes)
        << after.bytes.size() << " bytes, expected " << f.bytes.size();
    if (f.mode != 0) {
      EXPECT_EQ(after.mode, f.mode);
    }
    before.erase(f.path);
  }
  for (const auto& [path, state] : before) {
    SCOPED_TRACE("unchanged file " + path.substr(0, 80));
    const file_state after = state_of(dir.path + "/" + path);
    EXPECT_EQ(after.kind, state.kind);
    EXPECT_EQ(after.inode, state.inode);
    EXPECT_TRUE(after.bytes == state.bytes);
  }
}

}  // namespace rec2csv_test
