// Taking a command's arguments out of the call: missing keys, null for
// optional arguments, type mismatches and raw byte bodies, each answered with
// a text that names the key and the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"

namespace corvane {

class ArgumentReader {
 public:
  ArgumentReader(const CommandCall& call) : call_(call) {}

  CommandResult<std::string> string(std::string_view key) const;
  CommandResult<std::optional<std::string>> optional_string(std::string_view key) const;
  // A whole number from 0 up, or nothing when the key is absent or null.
  CommandResult<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;
  CommandResult<bool> boolean(std::string_view key) const;
  // Any JSON value, null included; only a missing key fails.
  CommandResult<Json> any(std::string_view key) const;

 private:
  // The value under `key`, null when absent, or the error for a raw body.
  CommandResult<const Json*> find(std::string_view key) const;
  std::string error(std::string_view key, std::string_view what) const;

  const CommandCall& call_;
};

// How the JSON reader names a value it did not expect: `string "x"`, `integer `5``...
std::string describe_json_value(const Json& value);

}  // namespace corvane
