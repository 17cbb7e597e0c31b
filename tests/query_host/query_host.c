/* SPDX-License-Identifier: MIT */
/* zarngeo-query-host LIBRARY: loads the library the way a host program does
 * (LoadLibraryA and GetProcAddress on Windows, dlopen and dlsym elsewhere),
 * runs the commands read from standard input and prints one line for each.
 * Built for Windows and for Linux alike, so both libraries can be compared
 * line by line.
 *
 *   query URL KIND       load, one query, unload
 *   threads N URL KIND   load, N threads query at once, unload
 *   rounds N URL KIND    N times load, query, unload
 *
 * A query's line is "return=R code=C coordKind=K latitude=X longitude=Y
 * radius=R tail=kept" (tail: whether bytes 4-7 and 26-31 of the record kept
 * the caller's 0xAA), or "return=R record=untouched" when the library wrote
 * nothing. Exit status 0 when every command could run, 1 otherwise. */
#define __USE_MINGW_ANSI_STDIO 1 /* C99 printf on Windows: same digits as glibc */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zarngeo.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

typedef int32_t (*QueryFunction)(const char*, int32_t, GeoQueryResult*);

/* An outcome's line is at most about 150 characters; kMaxOutcome bounds it so
 * that a command's line, an outcome with a short prefix, always fits. */
enum { kMaxLine = 4096, kMaxOutcome = 256, kMaxThreads = 64, kMaxRounds = 1000, kFill = 0xAA };

/* ---- the platform's loader ---- */

#if defined(_WIN32)
typedef HMODULE Library;
static Library OpenLibrary(const char* path) { return LoadLibraryA(path); }
static QueryFunction FindQuery(Library library) {
  FARPROC symbol = GetProcAddress(library, "ZarnGeoQuery");
  QueryFunction query = NULL;
  memcpy(&query, &symbol, sizeof query);
  return query;
}
static void CloseLibrary(Library library) { FreeLibrary(library); }
static int IsLoaded(const char* path) { return GetModuleHandleA(path) != NULL; }
#else
typedef void* Library;
static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static QueryFunction FindQuery(Library library) {
  void* symbol = dlsym(library, "ZarnGeoQuery");
  QueryFunction query = NULL;
  memcpy(&query, &symbol, sizeof query);
  return query;
}
static void CloseLibrary(Library library) { dlclose(library); }
static int IsLoaded(const char* path) {
  void* again = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (again == NULL) return 0;
  dlclose(again);
  return 1;
}
#endif

/* ---- one query and its line ---- */

typedef struct Outcome {
  int32_t status;
  GeoQueryResult record;
} Outcome;

static void RunQuery(QueryFunction query, const char* url, int32_t kind, Outcome* out) {
  memset(&out->record, kFill, sizeof out->record);
  out->status = query(url, kind, &out->record);
}

static int AllFill(const unsigned char* bytes, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != kFill) return 0;
  }
  return 1;
}

static void FormatOutcome(const Outcome* out, char* line, size_t size) {
  const unsigned char* bytes = (const unsigned char*)&out->record;
  if (AllFill(bytes, 0, sizeof out->record)) {
    snprintf(line, size, "return=%d record=untouched", (int)out->status);
    return;
  }
  const int tailKept = AllFill(bytes, 4, 8) && AllFill(bytes, 26, sizeof out->record);
  snprintf(line, size, "return=%d code=%d coordKind=%d latitude=%.17g longitude=%.17g radius=%d %s",
           (int)out->status, (int)out->record.code, (int)out->record.coordKind,
           out->record.latitude, out->record.longitude, (int)out->record.radius,
           tailKept ? "tail=kept" : "tail=overwritten");
}

/* ---- threads started together ---- */

typedef struct Worker {
  QueryFunction query;
  const char* url;
  int32_t kind;
  Outcome outcome;
} Worker;

#if defined(_WIN32)
static HANDLE g_startGate;
static DWORD WINAPI WorkerMain(LPVOID argument) {
  Worker* worker = (Worker*)argument;
  WaitForSingleObject(g_startGate, 10000);
  RunQuery(worker->query, worker->url, worker->kind, &worker->outcome);
  return 0;
}
/* Starts every worker, opens the gate, waits for all; 0 when one could not start. */
static int RunWorkers(Worker* workers, int count) {
  HANDLE threads[kMaxThreads];
  int started = 0;
  g_startGate = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (g_startGate == NULL) return 0;
  for (; started < count; ++started) {
    threads[started] = CreateThread(NULL, 0, WorkerMain, &workers[started], 0, NULL);
    if (threads[started] == NULL) break;
  }
  SetEvent(g_startGate);
  for (int i = 0; i < started; ++i) {
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
  }
  CloseHandle(g_startGate);
  return started == count;
}
#else
static pthread_mutex_t g_gateLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_gateOpened = PTHREAD_COND_INITIALIZER;
static int g_gateOpen;
static void* WorkerMain(void* argument) {
  Worker* worker = (Worker*)argument;
  pthread_mutex_lock(&g_gateLock);
  while (!g_gateOpen) pthread_cond_wait(&g_gateOpened, &g_gateLock);
  pthread_mutex_unlock(&g_gateLock);
  RunQuery(worker->query, worker->url, worker->kind, &worker->outcome);
  return NULL;
}
static int RunWorkers(Worker* workers, int count) {
  pthread_t threads[kMaxThreads];
  int started = 0;
  g_gateOpen = 0;
  for (; started < count; ++started) {
    if (pthread_create(&threads[started], NULL, WorkerMain, &workers[started]) != 0) break;
  }
  pthread_mutex_lock(&g_gateLock);
  g_gateOpen = 1;
  pthread_cond_broadcast(&g_gateOpened);
  pthread_mutex_unlock(&g_gateLock);
  for (int i = 0; i < started; ++i) pthread_join(threads[i], NULL);
  return started == count;
}
#endif

/* ---- commands ---- */

static int CommandQuery(const char* path, const char* url, int32_t kind, char* line, size_t size) {
  Library library = OpenLibrary(path);
  QueryFunction query = library ? FindQuery(library) : NULL;
  if (query == NULL) return 0;
  Outcome outcome;
  RunQuery(query, url, kind, &outcome);
  CloseLibrary(library);
  FormatOutcome(&outcome, line, size);
  return 1;
}

/* Every thread must see the same outcome; the line is that outcome. */
static int CommandThreads(const char* path, int count, const char* url, int32_t kind, char* line,
                          size_t size) {
  static Worker workers[kMaxThreads];
  Library library = OpenLibrary(path);
  QueryFunction query = library ? FindQuery(library) : NULL;
  if (query == NULL) return 0;
  for (int i = 0; i < count; ++i) {
    workers[i].query = query;
    workers[i].url = url;
    workers[i].kind = kind;
  }
  const int ran = RunWorkers(workers, count);
  CloseLibrary(library);
  if (!ran) return 0;
  char first[kMaxOutcome];
  char other[kMaxOutcome];
  FormatOutcome(&workers[0].outcome, first, sizeof first);
  int same = 1;
  for (int i = 1; i < count; ++i) {
    FormatOutcome(&workers[i].outcome, other, sizeof other);
    if (strcmp(first, other) != 0) same = 0;
  }
  snprintf(line, size, "threads=%d %s %s", count, same ? "same" : "differ", first);
  return 1;
}

/* Each round must unload the library for real and give the same outcome. */
static int CommandRounds(const char* path, int count, const char* url, int32_t kind, char* line,
                         size_t size) {
  char first[kMaxOutcome] = "";
  char other[kMaxOutcome];
  int same = 1;
  int unloaded = 0;
  for (int round = 0; round < count; ++round) {
    if (!CommandQuery(path, url, kind, round == 0 ? first : other, sizeof other)) return 0;
    if (round > 0 && strcmp(first, other) != 0) same = 0;
    if (!IsLoaded(path)) ++unloaded;
  }
  snprintf(line, size, "rounds=%d unloaded=%d %s %s", count, unloaded, same ? "same" : "differ",
           first);
  return 1;
}

static int ParseInt(const char* text, long min, long max, long* value) {
  char* end = NULL;
  const long parsed = text ? strtol(text, &end, 10) : 0;
  if (text == NULL || end == text || *end != '\0' || parsed < min || parsed > max) return 0;
  *value = parsed;
  return 1;
}

/* Runs one input line; 0 when it could not be run. */
static int RunCommand(const char* path, char* input, char* line, size_t size) {
  const char* command = strtok(input, " \t");
  if (command == NULL) return 0;
  long count = 1;
  if (strcmp(command, "threads") == 0 || strcmp(command, "rounds") == 0) {
    const long limit = command[0] == 't' ? kMaxThreads : kMaxRounds;
    if (!ParseInt(strtok(NULL, " \t"), 1, limit, &count)) return 0;
  } else if (strcmp(command, "query") != 0) {
    return 0;
  }
  const char* url = strtok(NULL, " \t");
  long kind = 0;
  if (url == NULL || !ParseInt(strtok(NULL, " \t"), INT32_MIN, INT32_MAX, &kind)) return 0;
  if (command[0] == 'q') return CommandQuery(path, url, (int32_t)kind, line, size);
  if (command[0] == 't') return CommandThreads(path, (int)count, url, (int32_t)kind, line, size);
  return CommandRounds(path, (int)count, url, (int32_t)kind, line, size);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: zarngeo-query-host LIBRARY < commands\n", stderr);
    return 64;
  }
#if defined(_WIN32)
  /* Lines end in \n on every platform, so outputs compare byte for byte. */
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  static char input[kMaxLine];
  static char line[kMaxLine];
  int failed = 0;
  while (fgets(input, sizeof input, stdin) != NULL) {
    input[strcspn(input, "\r\n")] = '\0';
    if (input[0] == '\0' || input[0] == '#') continue;
    if (RunCommand(argv[1], input, line, sizeof line)) {
      printf("%s\n", line);
    } else {
      printf("error: cannot run this command\n");
      failed = 1;
    }
    fflush(stdout);
  }
  return failed;
}
