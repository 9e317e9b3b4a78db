/* The floor of a conversion: only the system calls no converter can do
 * without, for the same records, in one process. For each NUL-separated
 * base name in LIST it reads NAME.hdr and the first 512 bytes of NAME.dat;
 * "first" then writes CSV's bytes to a new file beside and renames it over
 * NAME.csv, "unchanged" reads NAME.csv, compares it with CSV's bytes and
 * sets its time. With THREADS above 1 the names are shared among that many
 * threads, as rec2csv -j shares them; with "--" for LIST the names are the
 * arguments after it, as xargs gives them. With OUT (not "-") each CSV is
 * OUT/LEAF.csv instead, as rec2csv -o OUT writes a flat list. With BATCH
 * above 0 (one thread only) "first" is made durable at the least cost that
 * keeps every file whole: BATCH new files are written, one syncfs flushes
 * them all, then they are renamed.
 *   floor first|unchanged CSV LIST [THREADS [OUT [BATCH]]]
 *   floor first|unchanged CSV -- NAME...
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MOST_BATCH 4096

static char csv[65536];
static size_t csv_length;
static char *names;
static size_t *starts;
static size_t count;
static int unchanged;
static atomic_size_t next_name;
static const char *out;
static size_t batch;
static size_t waiting;
static char waiting_from[MOST_BATCH][4096], waiting_to[MOST_BATCH][4096];

static void name_waiting(void) {
  if (waiting == 0) return;
  const int fd = open(waiting_from[0], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) exit(2);
  close(fd);
  for (size_t i = 0; i < waiting; ++i) {
    if (rename(waiting_from[i], waiting_to[i]) != 0) exit(2);
  }
  waiting = 0;
}

static void convert(const char *base) {
  char name[4096], temporary[4096], buffer[65536];
  const size_t length = strlen(base);
  const char *slash = strrchr(base, '/');
  const size_t leaf = slash ? (size_t)(slash - base) + 1 : 0;
  memcpy(name, base, length);
  memcpy(name + length, ".hdr", 5);
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, buffer, 1000) < 0) exit(2);
    close(fd);
  }
  memcpy(name + length, ".dat", 5);
  fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, buffer, 512) < 0) exit(2);
    close(fd);
  }
  if (out != NULL) {
    snprintf(name, sizeof name, "%s/%s.csv", out, base + leaf);
  } else {
    memcpy(name + length, ".csv", 5);
  }
  if (unchanged) {
    fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) exit(2);
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n != (ssize_t)csv_length || memcmp(buffer, csv, csv_length) != 0) {
      exit(3);
    }
    futimens(fd, NULL);
    close(fd);
    return;
  }
  if (out != NULL) {
    snprintf(temporary, sizeof temporary, "%s/.%s.csv.new", out, base + leaf);
  } else {
    memcpy(temporary, base, leaf);
    snprintf(temporary + leaf, sizeof temporary - leaf, ".%s.csv.new",
             base + leaf);
  }
  fd = open(temporary, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, csv, csv_length) != (ssize_t)csv_length) exit(2);
  close(fd);
  if (batch == 0) {
    if (rename(temporary, name) != 0) exit(2);
    return;
  }
  strcpy(waiting_from[waiting], temporary);
  strcpy(waiting_to[waiting], name);
  if (++waiting == batch) name_waiting();
}

static void *work(void *unused) {
  (void)unused;
  for (;;) {
    const size_t i = atomic_fetch_add(&next_name, 1);
    if (i >= count) return NULL;
    convert(names + starts[i]);
  }
}

static size_t read_all(const char *path, char *into, size_t room) {
  const int fd = open(path, O_RDONLY);
  size_t done = 0;
  ssize_t n;
  if (fd < 0) exit(2);
  while (done < room && (n = read(fd, into + done, room - done)) > 0) done += n;
  close(fd);
  return done;
}

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  unchanged = strcmp(argv[1], "unchanged") == 0;
  csv_length = read_all(argv[2], csv, sizeof csv);
  if (strcmp(argv[3], "--") == 0) {
    for (int i = 4; i < argc; ++i) convert(argv[i]);
    return 0;
  }
  struct stat info;
  if (stat(argv[3], &info) != 0) return 2;
  names = malloc((size_t)info.st_size + 1);
  const size_t size = read_all(argv[3], names, (size_t)info.st_size);
  names[size] = '\0';
  starts = malloc(sizeof *starts * (size / 2 + 1));
  for (size_t at = 0; at < size; at += strlen(names + at) + 1) {
    starts[count++] = at;
  }
  const int threads = argc > 4 ? atoi(argv[4]) : 1;
  if (argc > 5 && strcmp(argv[5], "-") != 0) out = argv[5];
  if (argc > 6) batch = (size_t)atoll(argv[6]);
  if (batch > MOST_BATCH) return 2;
  if (threads <= 1 || batch > 0) {
    work(NULL);
    name_waiting();
    return 0;
  }
  pthread_t ids[256];
  for (int t = 0; t < threads && t < 256; ++t) {
    pthread_create(&ids[t], NULL, work, NULL);
  }
  for (int t = 0; t < threads && t < 256; ++t) pthread_join(ids[t], NULL);
  return 0;
}
