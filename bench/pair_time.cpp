// Times two commands as whole processes, in alternating pairs, so that both
// see the same machine state; prints the median wall time of each, the
// median of the per-pair ratios and each command's peak resident memory.
//
//   pair_time RUNS DIR [--remove FILE | --change FILE]
//             -- COMMAND_A ARGS... -- COMMAND_B ARGS...
//
// Both run in DIR with their output discarded. Before each run, untimed,
// --remove deletes FILE (a first conversion) and --change gives it other
// bytes (a rerun of a changed record).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct sample {
  double seconds;
  long max_rss_kib;
};

struct preparation {
  const char* action = nullptr;  // "--remove" or "--change"
  std::string file;
};

void prepare(const preparation& before) {
  if (before.action == nullptr) return;
  std::remove(before.file.c_str());
  if (std::string(before.action) == "--change") {
    std::FILE* out = std::fopen(before.file.c_str(), "wb");
    if (out == nullptr) {
      std::perror(before.file.c_str());
      std::exit(2);
    }
    std::fputs("an earlier text\n", out);
    std::fclose(out);
  }
}

sample run_once(std::vector<char*>& argv, const char* dir,
                const preparation& before) {
  prepare(before);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir);
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) !=
      0) {
    std::perror(argv[0]);
    std::exit(2);
  }
  int status;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  return {static_cast<double>(end.tv_sec - start.tv_sec) +
              static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9,
          usage.ru_maxrss};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: pair_time RUNS DIR -- A ... -- B ...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const char* dir = argv[2];
  preparation before;
  int first = 3;
  if (argc > 5 && (std::string(argv[3]) == "--remove" ||
                   std::string(argv[3]) == "--change")) {
    before = {argv[3], std::string(dir) + "/" + argv[4]};
    first = 5;
  }
  std::vector<char*> a, b;
  std::vector<char*>* current = nullptr;
  for (int i = first; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      current = current == nullptr ? &a : &b;
      continue;
    }
    if (current) current->push_back(argv[i]);
  }
  a.push_back(nullptr);
  b.push_back(nullptr);

  std::vector<double> time_a, time_b, ratio;
  long rss_a = 0, rss_b = 0;
  for (int i = 0; i < runs; ++i) {
    const sample sa = run_once(a, dir, before);
    const sample sb = run_once(b, dir, before);
    time_a.push_back(sa.seconds);
    time_b.push_back(sb.seconds);
    ratio.push_back(sb.seconds / sa.seconds);
    rss_a = std::max(rss_a, sa.max_rss_kib);
    rss_b = std::max(rss_b, sb.max_rss_kib);
  }
  std::printf(
      "median_a %.9f\nmedian_b %.9f\nratio %.3f\nrss_a_kib %ld\nrss_b_kib "
      "%ld\n",
      median(time_a), median(time_b), median(ratio), rss_a, rss_b);
  return 0;
}
