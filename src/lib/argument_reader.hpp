// Taking the named arguments out of a call of the page, a command's or a
// platform operation's: missing keys, null for optional arguments, type
// mismatches and raw byte bodies. Every argument error is worded here, as one
// text that names the key and the call (`invalid args `path` for command
// `open_path`: ...`), so the page sees one wording whichever road it took.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.hpp"

namespace corvane {

class ArgumentReader {
 public:
  // `kind` and `name` say which call the errors name: "command" and
  // "open_path", or "operation" and "fs.exists".
  ArgumentReader(const Json& arguments, std::string_view kind, std::string_view name);
  // A command's arguments, which may be a raw byte body instead of an object.
  ArgumentReader(const std::variant<Json, std::vector<std::uint8_t>>& arguments, std::string_view kind,
                 std::string_view name);

  // Whether the call holds `key`, null included.
  bool has(std::string_view key) const;
  // Any JSON value, null included; only a missing key fails.
  CommandResult<Json> any(std::string_view key) const;
  // The same, in place in the call (which must outlive it): for large values.
  CommandResult<const Json*> value(std::string_view key) const;
  // In place as well; a null pointer when the key is absent or null.
  CommandResult<const Json*> optional_value(std::string_view key) const;
  CommandResult<std::string> string(std::string_view key) const;
  // Nothing when the key is absent or null.
  CommandResult<std::optional<std::string>> optional_string(std::string_view key) const;
  CommandResult<bool> boolean(std::string_view key) const;
  // `fallback` when the key is absent or null.
  CommandResult<bool> boolean_or(std::string_view key, bool fallback) const;
  // A whole number that fits 64 signed bits.
  CommandResult<std::int64_t> integer(std::string_view key) const;
  // A whole number from 0 up, or nothing when the key is absent or null.
  CommandResult<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;
  // Any number, or nothing when the key is absent or null.
  CommandResult<std::optional<double>> optional_number(std::string_view key) const;
  // A list whose every item is a string.
  CommandResult<std::vector<std::string>> string_list(std::string_view key) const;

  // For a caller's own checks of a value it took, in the same wording:
  // "invalid type: integer `5`, expected a string" ...
  CommandError type_error(std::string_view key, const Json& found, std::string_view expected) const;
  // ... "invalid value: integer `0`, expected milliseconds above 0" ...
  CommandError value_error(std::string_view key, const Json& found, std::string_view expected) const;
  // ... or any other fault of the argument, said in `what`.
  CommandError error(std::string_view key, std::string_view what) const;

 private:
  // The value under `key`, null when absent, or the error for a raw body.
  CommandResult<const Json*> find(std::string_view key) const;

  const Json* object_;  // null for a raw byte body
  std::string kind_;
  std::string name_;
};

// How the JSON reader names a value it did not expect: `string "x"`, `integer `5``...
std::string describe_json_value(const Json& value);

}  // namespace corvane
