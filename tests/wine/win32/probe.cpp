// A Windows program for the tests: it writes what it was started with (its
// arguments, its working folder) and the values of a registry key into a
// JSON file, then ends with the exit code it is told. Told through the
// environment, so that every argument is test data:
//   PROBE_OUT   file to write (a Windows path)
//   PROBE_KEY   key below HKEY_CURRENT_USER to read (optional)
//   PROBE_EXIT  exit code, decimal, 0 to 4294967295 (optional)
//   PROBE_LOAD  DLLs to load, separated by ";", each noted with 0 when it
//               loaded, else its error code (optional)
//   PROBE_COUNT file (a Windows path) into which it then writes 1, 2, 3, ...
//               every 100 ms, as a game saves its progress, until the file
//               <PROBE_COUNT>.stop appears, which it removes before it ends
//               (optional)
// It notes its Wine settings (the WINE* variables of its environment) too.
#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <cwchar>
#include <string>

#include <nlohmann/json.hpp>

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length == 0 || length >= 32768 ? std::wstring() : std::wstring(buffer, length);
}

std::string hex(const BYTE* data, DWORD size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (DWORD i = 0; i < size; ++i) {
    if (i > 0) text += ' ';
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

nlohmann::json registry_values(const std::wstring& key_path) {
  nlohmann::json values = nlohmann::json::object();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD name_length = 16384, type = 0, size = 65536;
    static BYTE data[65536];
    if (RegEnumValueW(key, index, name, &name_length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    nlohmann::json value{{"type", type}, {"bytes", hex(data, size)}};
    if (type == REG_DWORD && size == 4) value["number"] = *reinterpret_cast<DWORD*>(data);
    if (type == REG_SZ && size >= 2) value["text"] = utf8(std::wstring(reinterpret_cast<wchar_t*>(data), size / 2 - 1));
    values[utf8(std::wstring(name, name_length))] = value;
  }
  RegCloseKey(key);
  return values;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  nlohmann::json record;
  record["arguments"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) record["arguments"].push_back(utf8(argv[i]));
  record["commandLine"] = utf8(GetCommandLineW());
  wchar_t folder[MAX_PATH];
  record["workingFolder"] = utf8(std::wstring(folder, GetCurrentDirectoryW(MAX_PATH, folder)));
  const std::wstring key = environment(L"PROBE_KEY");
  if (!key.empty()) record["registry"] = registry_values(key);

  record["environment"] = nlohmann::json::object();
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text(entry);
      const auto equals = text.find(L'=', 1);
      if (equals != std::wstring::npos && text.compare(0, 4, L"WINE") == 0)
        record["environment"][utf8(text.substr(0, equals))] = utf8(text.substr(equals + 1));
    }
    FreeEnvironmentStringsW(block);
  }
  std::wstring load = environment(L"PROBE_LOAD");
  for (std::size_t start = 0; start < load.size();) {
    const std::size_t end = std::min(load.find(L';', start), load.size());
    const std::wstring name = load.substr(start, end - start);
    const HMODULE module = LoadLibraryW(name.c_str());
    record["loaded"][utf8(name)] = module ? 0 : static_cast<unsigned long>(GetLastError());
    start = end + 1;
  }

  const std::wstring out_path = environment(L"PROBE_OUT");
  if (!out_path.empty()) {
    FILE* out = _wfopen(out_path.c_str(), L"wb");
    if (!out) return 100;
    const std::string text = record.dump();
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
  }
  std::printf("probe ran with %d arguments\n", argc - 1);
  const std::wstring count_path = environment(L"PROBE_COUNT");
  if (!count_path.empty()) {
    const std::wstring stop_path = count_path + L".stop";
    for (unsigned long count = 1; GetFileAttributesW(stop_path.c_str()) == INVALID_FILE_ATTRIBUTES; ++count) {
      // Written whole under another name, then put in place: a reader never sees half a number.
      const std::wstring next_path = count_path + L".next";
      if (FILE* out = _wfopen(next_path.c_str(), L"wb")) {
        std::fprintf(out, "%lu", count);
        std::fclose(out);
        MoveFileExW(next_path.c_str(), count_path.c_str(), MOVEFILE_REPLACE_EXISTING);
      }
      Sleep(100);
    }
    DeleteFileW(stop_path.c_str());
  }
  const std::wstring exit_code = environment(L"PROBE_EXIT");
  return exit_code.empty() ? 0 : static_cast<int>(std::wcstoul(exit_code.c_str(), nullptr, 10));
}
