/* names read-many BASE... | names find FOLDER: the library's calls on many
 * records, for the trace of the names they reach: read_many on two threads
 * prints each record's status, find each name it hands over. */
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

int main(int argc, char** argv) {
  char message[REC2CSV_MESSAGE_MAX];
  if (argc >= 2 && strcmp(argv[1], "read-many") == 0) {
    return rec2csv_read_many((const char* const*)(argv + 2), (size_t)(argc - 2),
                             0, 2, each_record, NULL);
  }
  if (argc == 3 && strcmp(argv[1], "find") == 0) {
    return rec2csv_find(argv[2], each_name, NULL, message, sizeof message);
  }
  fputs("usage: names read-many BASE... | names find FOLDER\n", stderr);
  return 2;
}
