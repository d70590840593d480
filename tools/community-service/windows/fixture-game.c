/* Stand-in for a game's executable: records the command line it was started
 * with (where the test asks for it) and, where asked, what a game reads of
 * its world, and ends at once. */
#include "record-command-line.h"
#include "record-world.h"

#include <shlobj.h>
#include <stdio.h>

/* The whole file as UTF-16 (from UTF-8), or NULL. */
static wchar_t* read_text_file(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    return NULL;
  }
  DWORD size = GetFileSize(file, NULL);
  char* bytes = malloc((size_t)size + 1);
  DWORD got = 0;
  if (bytes == NULL || !ReadFile(file, bytes, size, &got, NULL)) {
    CloseHandle(file);
    free(bytes);
    return NULL;
  }
  CloseHandle(file);
  int units = MultiByteToWideChar(CP_UTF8, 0, bytes, (int)got, NULL, 0);
  wchar_t* text = malloc(((size_t)units + 1) * sizeof(wchar_t));
  MultiByteToWideChar(CP_UTF8, 0, bytes, (int)got, text, units);
  text[units] = 0;
  free(bytes);
  return text;
}

/* Records, as one JSON line appended to `record`, what the game found: its
 * command line and working folder, its Documents folder (as Windows names it
 * and as the host sees it), the engine.cfg in it that its paths.ini points
 * at, its Render registry values, its own path, and the Wine environment it
 * was given. */
static void record_world(const wchar_t* record) {
  static wchar_t working[MAX_PATH], program[MAX_PATH], paths_ini[MAX_PATH];
  static wchar_t file_base[MAX_PATH], file_client[MAX_PATH], reg_base[MAX_PATH], reg_client[MAX_PATH];
  static wchar_t engine_cfg_path[MAX_PATH * 2], render_key[MAX_PATH * 2], number[32];
  size_t size = 4096, used = 0;
  char* out = malloc(size);
  out[0] = 0;
  json_raw(&out, &size, &used, "{");

  json_member(&out, &size, &used, "commandLine", GetCommandLineW());
  GetCurrentDirectoryW(MAX_PATH, working);
  json_member(&out, &size, &used, "workingFolder", working);
  json_module_path(&out, &size, &used);
  json_wine_environment(&out, &size, &used);

  wchar_t* documents = NULL;
  if (SUCCEEDED(SHGetKnownFolderPath(&FOLDERID_Documents, 0, NULL, &documents))) {
    json_member(&out, &size, &used, "documents", documents);
    typedef char*(__cdecl * UnixFileName)(const wchar_t*);
    UnixFileName to_unix =
        (UnixFileName)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    char* host = to_unix ? to_unix(documents) : NULL;
    if (host != NULL) {
      wchar_t wide[MAX_PATH * 2];
      MultiByteToWideChar(CP_UTF8, 0, host, -1, wide, MAX_PATH * 2);
      json_member(&out, &size, &used, "documentsHost", wide);
      HeapFree(GetProcessHeap(), 0, host);
    }
  }

  /* A game finds its folders through Data\paths.ini beside its program. */
  GetModuleFileNameW(NULL, program, MAX_PATH);
  wchar_t* cut = wcsrchr(program, L'\\');
  if (cut != NULL) {
    *cut = 0;
  }
  _snwprintf(paths_ini, MAX_PATH, L"%ls\\Data\\paths.ini", program);
  GetPrivateProfileStringW(L"paths", L"FileBase", L"", file_base, MAX_PATH, paths_ini);
  GetPrivateProfileStringW(L"paths", L"FileClient", L"", file_client, MAX_PATH, paths_ini);
  GetPrivateProfileStringW(L"paths", L"RegBase", L"", reg_base, MAX_PATH, paths_ini);
  GetPrivateProfileStringW(L"paths", L"RegClient", L"", reg_client, MAX_PATH, paths_ini);

  if (documents != NULL && file_base[0] != 0 && file_client[0] != 0) {
    _snwprintf(engine_cfg_path, MAX_PATH * 2, L"%ls\\%ls\\%ls\\engine.cfg", documents, file_base, file_client);
    json_member(&out, &size, &used, "engineCfgPath", engine_cfg_path);
    wchar_t* engine_cfg = read_text_file(engine_cfg_path);
    json_member(&out, &size, &used, "engineCfg", engine_cfg);
    free(engine_cfg);
  }
  if (documents != NULL) {
    CoTaskMemFree(documents);
  }

  if (reg_base[0] != 0 && reg_client[0] != 0) {
    _snwprintf(render_key, MAX_PATH * 2, L"SOFTWARE\\%ls\\%ls\\Render", reg_base, reg_client);
    const wchar_t* numbers[] = {L"RenderDeviceWidth", L"RenderDeviceHeight", L"RenderDeviceWindowed",
                                L"RenderDeviceForceVSync"};
    const char* names[] = {"RenderDeviceWidth", "RenderDeviceHeight", "RenderDeviceWindowed", "RenderDeviceForceVSync"};
    for (int i = 0; i < 4; ++i) {
      DWORD value = 0, bytes = sizeof value;
      if (RegGetValueW(HKEY_CURRENT_USER, render_key, numbers[i], RRF_RT_REG_DWORD, NULL, &value, &bytes) ==
          ERROR_SUCCESS) {
        _snwprintf(number, 32, L"%lu", (unsigned long)value);
        json_member(&out, &size, &used, names[i], number);
      }
    }
    static wchar_t device[512];
    DWORD bytes = sizeof device;
    if (RegGetValueW(HKEY_CURRENT_USER, render_key, L"RenderDeviceName", RRF_RT_REG_SZ, NULL, device, &bytes) ==
        ERROR_SUCCESS) {
      json_member(&out, &size, &used, "RenderDeviceName", device);
    }
  }
  json_raw(&out, &size, &used, "}\n");
  append_line(record, out, used);
  free(out);
}

int wmain(void) {
  static wchar_t path[1024];
  if (GetEnvironmentVariableW(L"CORVANE_FIXTURE_GAME_WORLD", path, 1024) != 0) {
    record_world(path);
  }
  if (GetEnvironmentVariableW(L"CORVANE_FIXTURE_GAME_MARKER", path, 1024) == 0) {
    return 0;
  }
  append_command_line(path);
  return 0;
}
