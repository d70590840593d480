/*
 * Decides from the request alone whether a registry command may go ahead and what value it would
 * write. The refuse functions answer nullopt for a request that may proceed, else the full error
 * text under the prefix of the step that is refused. They belong before registry_key_path, which
 * checks nothing: an empty base path would give "SOFTWARE\" itself.
 */
#include "wine/registry_rules.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace corvane::wine {

namespace {

// Also true for an empty path, where the search finds nothing either.
bool names_no_key(std::string_view base_path) { return base_path.find_first_not_of('\\') == std::string_view::npos; }

// A C string ends at its first NUL, so "Foo\0Bar" would reach the registry as "Foo".
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string with_prefix(std::string_view prefix, std::string_view reason) {
  return std::string(prefix) + std::string(reason);
}

}  // namespace

Result<RegistryValue> classify_registry_value(const nlohmann::json& value) {
  constexpr auto max_u32 = std::numeric_limits<std::uint32_t>::max();
  if (value.is_string()) return TextValue{value.get<std::string>()};
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // 4294967295 is the last number taken; 4294967296 is refused rather than cut to 0.
    if (number <= max_u32) return DwordValue{static_cast<std::uint32_t>(number)};
    return std::unexpected(std::string(not_u32_text));
  }
  if (value.is_number_integer()) {
    // The parser gives a signed integer only for text written with a minus
    // sign ("-0" included); a positive one can only come from our own code.
    const auto number = value.get<std::int64_t>();
    // Zero is left out here, so a signed "-0" is refused while a plain 0 has passed as unsigned
    // above.
    if (number > 0 && static_cast<std::uint64_t>(number) <= max_u32)
      return DwordValue{static_cast<std::uint32_t>(number)};
    return std::unexpected(std::string(not_u32_text));
  }
  // Refused even when whole, such as 1.0.
  if (value.is_number_float()) return std::unexpected(std::string(not_u32_text));
  return std::unexpected(std::string(unsupported_type_text));
}

std::optional<std::string> refuse_set_request(std::string_view base_path, std::string_view key_name) {
  if (holds_nul(base_path)) return with_prefix(create_key_failed_prefix, nul_in_name_text);
  if (names_no_key(base_path)) return with_prefix(create_key_failed_prefix, no_key_named_text);
  if (holds_nul(key_name)) return with_prefix(set_value_failed_prefix, nul_in_name_text);
  return std::nullopt;
}

std::optional<std::string> refuse_delete_request(std::string_view base_path) {
  if (holds_nul(base_path)) return with_prefix(delete_failed_prefix, nul_in_name_text);
  if (names_no_key(base_path)) return with_prefix(delete_failed_prefix, no_key_named_text);
  return std::nullopt;
}

std::string registry_key_path(std::string_view base_path) { return "SOFTWARE\\" + std::string(base_path); }

}  // namespace corvane::wine
