#include <windows.h>
#include <shlobj.h>

#include "wine/win32/win32_commands.hpp"
#include "wine/win32/win32_text.hpp"

namespace corvane::wine::win32 {

namespace {

// Wine's own export: the host path behind a path of the games' world. Looked
// up at run time, since Windows has no such function.
using UnixFileName = char*(__cdecl*)(const wchar_t*);

}  // namespace

std::expected<DocumentsFolder, std::string> documents_folder() {
  // The folder a game gets as its Documents. Not verified: the prefix's link
  // may lead to a folder that is gone (the user removed it), and the
  // launcher makes it again when it writes a game's files there.
  wchar_t* known = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DONT_VERIFY, nullptr, &known);
  if (FAILED(found)) {
    if (known) CoTaskMemFree(known);
    return std::unexpected("no Documents folder in the games' world: " + io_error_text(static_cast<DWORD>(found)));
  }
  const std::wstring windows_path(known);
  CoTaskMemFree(known);
  const auto windows_text = utf8_from_wide_strict(windows_path);
  if (!windows_text) return std::unexpected(std::string("the games' world's Documents path is not valid text"));

  const auto to_unix = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return std::unexpected(std::string("not running under Wine: no host path for " + *windows_text));
  char* unix_path = to_unix(windows_path.c_str());
  if (!unix_path) return std::unexpected("Wine has no host path for " + *windows_text);
  DocumentsFolder folder{*windows_text, unix_path};
  HeapFree(GetProcessHeap(), 0, unix_path);
  return folder;
}

}  // namespace corvane::wine::win32
