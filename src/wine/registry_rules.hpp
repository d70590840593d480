// The registry commands' rules that need no registry: which requests are
// refused before the registry is touched, how a JSON value maps to a registry
// value, and the error texts. Shared by the host and the Win32 helper.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace corvane::wine {

inline constexpr std::string_view create_key_failed_prefix = "Failed to create or open registry key: ";
inline constexpr std::string_view set_value_failed_prefix = "Failed to set registry value: ";
inline constexpr std::string_view delete_failed_prefix = "Failed to delete registry: ";
inline constexpr std::string_view not_u32_text = "Value is not a valid u32 number";
inline constexpr std::string_view unsupported_type_text = "Unsupported registry value type";
inline constexpr std::string_view no_key_named_text = "the base path names no key";
inline constexpr std::string_view nul_in_name_text = "strings passed to WinAPI cannot contain NULs";

struct DwordValue {
  std::uint32_t number = 0;
};
struct TextValue {
  std::string text;  // UTF-8
};
using RegistryValue = std::variant<DwordValue, TextValue>;

// The registry value for a JSON value, or the refusal text.
Result<RegistryValue> classify_registry_value(const nlohmann::json& value);

// The full error text when set_registry_value must not touch the registry:
// a base path that is empty, only backslashes or holds a NUL (it would name
// SOFTWARE itself or another key than asked), or a value name with a NUL.
std::optional<std::string> refuse_set_request(std::string_view base_path, std::string_view key_name);
// The same for delete_registry_path; the text keeps the deletion prefix so
// that an uninstall carries on.
std::optional<std::string> refuse_delete_request(std::string_view base_path);

// "SOFTWARE\" + base path, the key below HKEY_CURRENT_USER.
std::string registry_key_path(std::string_view base_path);

}  // namespace corvane::wine
