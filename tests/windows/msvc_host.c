/* SPDX-License-Identifier: MIT
 * msvc_host BASE_URL
 *
 * A host built the way an MSVC user builds one: compiled for the MSVC ABI,
 * linked against the package's zarngeo.lib, calling ZarnGeoQuery directly.
 * It has no C runtime (built freestanding, its own entry point) and declares
 * the few kernel32 functions it needs itself. It queries the sample service
 * at BASE_URL in both reply forms, an error reply and a refused connection,
 * and prints one line per case: "ok NAME" or "FAIL NAME (what differs)". */
#include "zarngeo.h"

/* From kernel32, as Windows declares them (x64: one calling convention). */
typedef void* HANDLE;
typedef unsigned long DWORD;
__declspec(dllimport) HANDLE GetStdHandle(DWORD std_handle);
__declspec(dllimport) int WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                                    void* overlapped);
__declspec(dllimport) char* GetCommandLineA(void);
__declspec(dllimport) __declspec(noreturn) void ExitProcess(unsigned exit_code);
#define STD_OUTPUT_HANDLE ((DWORD)-11)

/* The MSVC ABI asks every program that uses floating point for this symbol;
 * the C runtime normally defines it. */
int _fltused = 0;

static const unsigned char kUnwritten = 0xA5;

static unsigned long length_of(const char* text) {
  unsigned long n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

static void print(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length_of(text), &written, 0);
}

/* The command line's first argument: the program name (quoted or not) and
 * the blanks after it skipped. */
static const char* first_argument(const char* line) {
  if (*line == '"') {
    ++line;
    while (*line != '\0' && *line != '"') ++line;
    if (*line == '"') ++line;
  } else {
    while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

struct query_case {
  const char* name;
  const char* path; /* appended to the base URL; NULL: a refused connection */
  int32_t kind;
  int32_t status;
  int written; /* whether the record must be written at all */
  GeoQueryResult want;
};

static const struct query_case kCases[] = {
    {"flat", "/flat", ZARNGEO_REPLY_FLAT, 0, 1, {0, 0, 39.9042, 116.4074, 550}},
    {"nested", "/nested", ZARNGEO_REPLY_NESTED, 0, 1, {0, 2, 39.9042, 116.4074, 550}},
    {"flat-error", "/flat/error", ZARNGEO_REPLY_FLAT, 10001, 1, {10001, 0, 0.0, 0.0, 0}},
    {"refused", 0, ZARNGEO_REPLY_FLAT, -1, 0, {0, 0, 0.0, 0.0, 0}},
};

/* The bytes of the record a query never writes: the gap after coordKind and
 * the tail after radius. */
static int is_never_written(unsigned long offset) {
  return (offset >= 4 && offset < 8) || offset >= 26;
}

/* The first field of `got` that is not as in `want`, or NULL. */
static const char* differing_field(const GeoQueryResult* got, const GeoQueryResult* want) {
  if (got->code != want->code) return "code";
  if (got->coordKind != want->coordKind) return "coordKind";
  if (got->latitude != want->latitude) return "latitude";
  if (got->longitude != want->longitude) return "longitude";
  if (got->radius != want->radius) return "radius";
  return 0;
}

static int run_case(const char* base, const struct query_case* c) {
  char url[512];
  unsigned long n = 0;
  const char* parts[2] = {c->path ? base : "http://127.0.0.1:1/flat", c->path ? c->path : ""};
  for (int p = 0; p < 2; ++p) {
    for (const char* s = parts[p]; *s != '\0'; ++s) {
      if (n + 1 >= sizeof url) return 0;
      url[n++] = *s;
    }
  }
  url[n] = '\0';

  GeoQueryResult record;
  volatile unsigned char* bytes = (volatile unsigned char*)&record;
  for (unsigned long i = 0; i < sizeof record; ++i) bytes[i] = kUnwritten;

  const int32_t status = ZarnGeoQuery(url, c->kind, &record);
  const char* differs = 0;
  if (status != c->status) {
    differs = "return value";
  } else if (c->written) {
    differs = differing_field(&record, &c->want);
  }
  for (unsigned long i = 0; differs == 0 && i < sizeof record; ++i) {
    if ((!c->written || is_never_written(i)) && bytes[i] != kUnwritten) differs = "unwritten bytes";
  }

  print(differs ? "FAIL " : "ok ");
  print(c->name);
  if (differs) {
    print(" (");
    print(differs);
    print(")");
  }
  print("\n");
  return differs == 0;
}

void HostMain(void) {
  const char* base = first_argument(GetCommandLineA());
  if (*base == '\0') {
    print("usage: msvc_host BASE_URL\n");
    ExitProcess(64);
  }
  int all = 1;
  for (unsigned long i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    all = run_case(base, &kCases[i]) && all;
  }
  ExitProcess(all ? 0 : 1);
}
