/* Appends this program's command line, as UTF-8, to the file `marker`: how
 * the fixture programs tell a test how the launcher started them. */
#ifndef CORVANE_RECORD_COMMAND_LINE_H
#define CORVANE_RECORD_COMMAND_LINE_H

#include <windows.h>
#include <stdlib.h>

static void append_command_line(const wchar_t* marker) {
  HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  const wchar_t* line = GetCommandLineW();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, NULL, 0, NULL, NULL);
  char* text = bytes > 0 ? malloc((size_t)bytes) : NULL;
  if (text != NULL) {
    WideCharToMultiByte(CP_UTF8, 0, line, -1, text, bytes, NULL, NULL);
    DWORD written = 0;
    WriteFile(file, text, (DWORD)(bytes - 1), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
    free(text);
  }
  CloseHandle(file);
}

#endif
