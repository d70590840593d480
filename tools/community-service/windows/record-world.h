/* One JSON line about the program's own start, for the fixture programs to
 * tell a test what the games' world gave them: JSON building, what Wine
 * itself reads of the environment, and appending the line to a record file. */
#ifndef CORVANE_RECORD_WORLD_H
#define CORVANE_RECORD_WORLD_H

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Appends `text` (UTF-16) to `out` as the body of a JSON string, UTF-8. */
static void json_text(char** out, size_t* size, size_t* used, const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* utf8 = bytes > 0 ? malloc((size_t)bytes) : NULL;
  if (utf8 == NULL) {
    return;
  }
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, bytes, NULL, NULL);
  for (const unsigned char* c = (const unsigned char*)utf8; *c != 0; ++c) {
    char piece[8];
    if (*c == '"' || *c == '\\') {
      snprintf(piece, sizeof piece, "\\%c", *c);
    } else if (*c < 0x20) {
      snprintf(piece, sizeof piece, "\\u%04x", *c);
    } else {
      piece[0] = (char)*c;
      piece[1] = 0;
    }
    size_t length = strlen(piece);
    if (*used + length + 1 > *size) {
      *size = (*used + length + 1) * 2;
      *out = realloc(*out, *size);
    }
    memcpy(*out + *used, piece, length + 1);
    *used += length;
  }
  free(utf8);
}

static void json_raw(char** out, size_t* size, size_t* used, const char* text) {
  size_t length = strlen(text);
  if (*used + length + 1 > *size) {
    *size = (*used + length + 1) * 2;
    *out = realloc(*out, *size);
  }
  memcpy(*out + *used, text, length + 1);
  *used += length;
}

/* "name":"value", with `value` UTF-16; nothing when it is NULL. */
static void json_member(char** out, size_t* size, size_t* used, const char* name, const wchar_t* value) {
  if (value == NULL) {
    return;
  }
  json_raw(out, size, used, *used > 1 ? ",\"" : "\"");
  json_raw(out, size, used, name);
  json_raw(out, size, used, "\":\"");
  json_text(out, size, used, value);
  json_raw(out, size, used, "\"");
}

/* The launcher's own Wine steps switch .NET and the HTML engine off through
 * WINEDLLOVERRIDES; a program it starts must get neither that variable nor its
 * effect. Records the variable when it is set, and whether mscoree.dll and
 * mshtml.dll load ("loaded", or "error <code>" as GetLastError gives it). */
static void json_wine_environment(char** out, size_t* size, size_t* used) {
  static wchar_t value[4096];
  DWORD length = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", value, 4096);
  if (length > 0 && length < 4096) {
    json_member(out, size, used, "WINEDLLOVERRIDES", value);
  }
  const wchar_t* dlls[] = {L"mscoree.dll", L"mshtml.dll"};
  const char* names[] = {"mscoreeLoad", "mshtmlLoad"};
  for (int i = 0; i < 2; ++i) {
    wchar_t result[32];
    HMODULE module = LoadLibraryW(dlls[i]);
    if (module != NULL) {
      wcscpy(result, L"loaded");
      FreeLibrary(module);
    } else {
      _snwprintf(result, 32, L"error %lu", (unsigned long)GetLastError());
    }
    json_member(out, size, used, names[i], result);
  }
}

/* The program's own file as the system names it. */
static void json_module_path(char** out, size_t* size, size_t* used) {
  static wchar_t program[MAX_PATH];
  if (GetModuleFileNameW(NULL, program, MAX_PATH) > 0) {
    json_member(out, size, used, "modulePath", program);
  }
}

static void append_line(const wchar_t* record, const char* text, size_t length) {
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, text, (DWORD)length, &written, NULL);
    CloseHandle(file);
  }
}

#endif
