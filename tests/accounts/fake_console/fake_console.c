/* A stand-in for the console-database library in tests. The console
 * database path names a folder of plain files:
 *   NAME.answer  the answer to a lookup of NAME (none: 1, not held)
 *   NAME.rec     the record handed out with that answer
 *   calls        one line per call, appended
 *   reported.rec the last record a workstation reported
 *   write.answer the answer to a report (none: 1) */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORTED __attribute__((visibility("default")))
#define RECORD_SIZE 8192

static void path_of(char* out, size_t size, const char* db, const char* name, const char* suffix) {
  snprintf(out, size, "%s/%s%s", db, name, suffix);
}

static void log_call(const char* db, const char* line) {
  char path[4096];
  path_of(path, sizeof path, db, "calls", "");
  FILE* f = fopen(path, "a");
  if (!f) return;
  fputs(line, f);
  fputc('\n', f);
  fclose(f);
}

static unsigned read_answer(const char* path, unsigned fallback) {
  FILE* f = fopen(path, "r");
  if (!f) return fallback;
  unsigned answer = fallback;
  if (fscanf(f, "%u", &answer) != 1) answer = fallback;
  fclose(f);
  return answer;
}

EXPORTED uint16_t QDADB_VKRReadUserRecord(const char* db, int32_t one, const char* user_name, uint8_t* record) {
  char name[101];
  memcpy(name, user_name, 100);
  name[100] = 0;
  char line[256];
  snprintf(line, sizeof line, "read %d %s", (int)one, name);
  log_call(db, line);
  char path[4096];
  path_of(path, sizeof path, db, name, ".answer");
  unsigned answer = read_answer(path, 1);
  path_of(path, sizeof path, db, name, ".rec");
  FILE* f = fopen(path, "rb");
  if (f) {
    size_t got = fread(record, 1, RECORD_SIZE, f);
    (void)got;
    fclose(f);
  }
  return (uint16_t)answer;
}

EXPORTED uint16_t QDADB_WSInstallWriteUserRecord(const char* db, const uint8_t* record) {
  log_call(db, "write");
  char path[4096];
  path_of(path, sizeof path, db, "reported.rec", "");
  FILE* f = fopen(path, "wb");
  if (f) {
    fwrite(record, 1, RECORD_SIZE, f);
    fclose(f);
  }
  path_of(path, sizeof path, db, "write.answer", "");
  return (uint16_t)read_answer(path, 1);
}
