/* SPDX-License-Identifier: MIT
 * version_resource_reader DLL EXPECTATION...
 *
 * Reads a DLL's version resource the way Explorer and installers do
 * (GetFileVersionInfo, VerQueryValue) and prints what it finds. Each
 * EXPECTATION is NAME=VALUE (the value must be exactly that) or NAME (the
 * value must be there and not empty). NAME is a string of the resource's
 * first translation (FileVersion, ProductName, ...) or FixedFileVersion /
 * FixedProductVersion, the numeric versions as a.b.c.d. Exits 0 when every
 * expectation holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Holds FixedFileVersion or FixedProductVersion as text. */
static char fixed_text[2][64];
static const VS_FIXEDFILEINFO* fixed_info;

static void format_fixed(char* out, size_t size, DWORD most, DWORD least) {
  snprintf(out, size, "%u.%u.%u.%u", (unsigned)HIWORD(most), (unsigned)LOWORD(most),
           (unsigned)HIWORD(least), (unsigned)LOWORD(least));
}

/* The value of NAME, or NULL when the resource has none. */
static const char* lookup(void* info, const char* translation, const char* name) {
  if (strcmp(name, "FixedFileVersion") == 0) return fixed_text[0];
  if (strcmp(name, "FixedProductVersion") == 0) return fixed_text[1];
  char query[128];
  snprintf(query, sizeof query, "\\StringFileInfo\\%s\\%s", translation, name);
  char* value = NULL;
  UINT length = 0;
  if (!VerQueryValueA(info, query, (void**)&value, &length) || value == NULL) return NULL;
  return value;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: version_resource_reader DLL [NAME[=VALUE]]...\n");
    return 64;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) {
    printf("no version resource in %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  void* info = malloc(size);
  if (info == NULL || !GetFileVersionInfoA(argv[1], 0, size, info)) {
    printf("GetFileVersionInfo failed for %s\n", argv[1]);
    return 1;
  }

  UINT length = 0;
  if (!VerQueryValueA(info, "\\", (void**)&fixed_info, &length) || length < sizeof *fixed_info ||
      fixed_info->dwSignature != 0xFEEF04BDU) {
    printf("no fixed file information\n");
    return 1;
  }
  format_fixed(fixed_text[0], sizeof fixed_text[0], fixed_info->dwFileVersionMS,
               fixed_info->dwFileVersionLS);
  format_fixed(fixed_text[1], sizeof fixed_text[1], fixed_info->dwProductVersionMS,
               fixed_info->dwProductVersionLS);

  /* The strings live under the first language and code page listed. */
  const WORD* translations = NULL;
  if (!VerQueryValueA(info, "\\VarFileInfo\\Translation", (void**)&translations, &length) ||
      length < 2 * sizeof(WORD)) {
    printf("no translation table\n");
    return 1;
  }
  char translation[16];
  snprintf(translation, sizeof translation, "%04X%04X", (unsigned)translations[0],
           (unsigned)translations[1]);
  printf("translation %s\n", translation);

  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    char name[64];
    const char* equals = strchr(argv[i], '=');
    const size_t name_length = equals ? (size_t)(equals - argv[i]) : strlen(argv[i]);
    if (name_length >= sizeof name) return 64;
    memcpy(name, argv[i], name_length);
    name[name_length] = '\0';
    const char* value = lookup(info, translation, name);
    const int holds = value != NULL && (equals ? strcmp(value, equals + 1) == 0 : value[0] != '\0');
    printf("%s %s=%s\n", holds ? "ok  " : "FAIL", name, value ? value : "(none)");
    if (!holds) {
      if (equals) printf("     expected %s\n", equals + 1);
      ++failures;
    }
  }
  free(info);
  return failures == 0 ? 0 : 1;
}
