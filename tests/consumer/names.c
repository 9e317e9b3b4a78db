/* names read-many BASE... | names find FOLDER | names find-read FOLDER: the
 * library's calls on many records, for the trace of the names they reach:
 * read_many on two threads prints each record's status, find each name it
 * hands over, and find-read reads what find handed over, as a host does. */
#include <rec2csv.h>
#include <stdio.h>
#include <string.h>

static void each_record(void* context, size_t index, int status,
                        const rec2csv_record* record, const char* message) {
  (void)context;
  (void)record;
  (void)message;
  printf("record %u: %d\n", (unsigned)index, status);
}

static void each_name(void* context, int status, const char* name,
                      size_t length) {
  (void)context;
  printf("%d %.*s\n", status, (int)length, name);
}

/* The names find handed over, up to a few, for find-read. */
struct found {
  char names[16][1024];
  const char* bases[16];
  size_t count;
};

static void keep_name(void* context, int status, const char* name,
                      size_t length) {
  struct found* f = (struct found*)context;
  if (status != REC2CSV_OK || f->count == 16 || length >= 1024) return;
  memcpy(f->names[f->count], name, length + 1);
  f->bases[f->count] = f->names[f->count];
  ++f->count;
}

int main(int argc, char** argv) {
  char message[REC2CSV_MESSAGE_MAX];
  if (argc >= 2 && strcmp(argv[1], "read-many") == 0) {
    return rec2csv_read_many((const char* const*)(argv + 2), (size_t)(argc - 2),
                             0, 2, each_record, NULL);
  }
  if (argc == 3 && strcmp(argv[1], "find") == 0) {
    return rec2csv_find(argv[2], each_name, NULL, message, sizeof message);
  }
  if (argc == 3 && strcmp(argv[1], "find-read") == 0) {
    static struct found f;
    const int status =
        rec2csv_find(argv[2], keep_name, &f, message, sizeof message);
    if (status != REC2CSV_OK) return status;
    return rec2csv_read_many(f.bases, f.count, 0, 2, each_record, NULL);
  }
  fputs(
      "usage: names read-many BASE... | names find FOLDER | names find-read "
      "FOLDER\n",
      stderr);
  return 2;
}
