/* Stand-in for a dependency's installer: records how it was started (where
 * the test asks for it: its command line, its own path and the Wine
 * environment it was given) and ends with the "success, restart required"
 * code that real installers use, so the launcher's handling of success codes
 * beyond 0 is exercised. */
#include <wchar.h>

#include "record-command-line.h"
#include "record-world.h"

static void record_start(const wchar_t* record) {
  size_t size = 1024, used = 0;
  char* out = malloc(size);
  out[0] = 0;
  json_raw(&out, &size, &used, "{");
  json_member(&out, &size, &used, "commandLine", GetCommandLineW());
  json_module_path(&out, &size, &used);
  json_wine_environment(&out, &size, &used);
  json_raw(&out, &size, &used, "}\n");
  append_line(record, out, used);
  free(out);
}

int wmain(void) {
  static wchar_t value[1024];
  if (GetEnvironmentVariableW(L"CORVANE_FIXTURE_INSTALLER_WORLD", value, 1024) > 0) {
    record_start(value);
  }
  if (GetEnvironmentVariableW(L"CORVANE_FIXTURE_INSTALLER_MARKER", value, 1024) > 0) {
    append_command_line(value);
  }
  if (GetEnvironmentVariableW(L"CORVANE_FIXTURE_INSTALLER_EXIT", value, 1024) > 0) {
    return (int)wcstoul(value, NULL, 10);
  }
  return 3010;
}
