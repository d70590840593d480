/*
 * Writes a single value below HKEY_CURRENT_USER or deletes a whole key tree there, taking UTF-8
 * text and giving back a complete error text. Both commands keep one order: the rules may refuse
 * first, then the path is mapped and turned into UTF-16, then the registry is called, and a
 * failing status is worded behind a fixed prefix.
 */
#include <windows.h>

#include <nlohmann/json.hpp>

#include "wine/registry_rules.hpp"
#include "wine/win32/win32_commands.hpp"
#include "wine/win32/win32_text.hpp"

namespace corvane::wine::win32 {

namespace {

// Registry calls return their error as a status, so that status is worded here and GetLastError is
// not asked.
std::string failure(std::string_view prefix, LSTATUS status) {
  return std::string(prefix) + io_error_text(static_cast<DWORD>(status));
}

// Closes the opened key on every way out of the command.
class OpenKey {
 public:
  explicit OpenKey(HKEY key) : key_(key) {}
  ~OpenKey() { RegCloseKey(key_); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

LSTATUS write_value(HKEY key, const std::wstring& name, const RegistryValue& value) {
  if (const auto* dword = std::get_if<DwordValue>(&value)) {
    const DWORD data = dword->number;
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  }
  const std::wstring text = wide_from_utf8(std::get<TextValue>(value).text);
  // The size is in bytes and counts the closing null: "ab" gives (2 + 1) * 2 = 6.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

}  // namespace

std::expected<void, std::string> set_registry_value(const std::string& base_path, const std::string& key_name,
                                                    const nlohmann::json& value) {
  if (auto refusal = refuse_set_request(base_path, key_name)) return std::unexpected(*refusal);
  const std::wstring path = wide_from_utf8(registry_key_path(base_path));
  HKEY key = nullptr;
  // Opens the key when it is there already and otherwise creates it, with the missing keys above
  // it.
  const LSTATUS created = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (created != ERROR_SUCCESS) return std::unexpected(failure(create_key_failed_prefix, created));
  // Made only after success, since on failure there is no key to close.
  OpenKey opened(key);
  // The key exists from here on, also when the value is refused.
  const auto classified = classify_registry_value(value);
  if (!classified) return std::unexpected(classified.error());
  const LSTATUS written = write_value(opened.get(), wide_from_utf8(key_name), *classified);
  if (written != ERROR_SUCCESS) return std::unexpected(failure(set_value_failed_prefix, written));
  return {};
}

std::expected<void, std::string> delete_registry_path(const std::string& base_path) {
  if (auto refusal = refuse_delete_request(base_path)) return std::unexpected(*refusal);
  const std::wstring path = wide_from_utf8(registry_key_path(base_path));
  // Removes the key itself with its values and subkeys; a key that does not exist comes back as an
  // error status.
  const LSTATUS deleted = RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  if (deleted != ERROR_SUCCESS) return std::unexpected(failure(delete_failed_prefix, deleted));
  return {};
}

}  // namespace corvane::wine::win32
