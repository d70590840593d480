/*
 * Reads typed arguments out of a call's JSON and words each failure with the key and the call's
 * kind and name. Every lookup goes through one finder, which answers an error, a null pointer for
 * an absent key, or a pointer into the caller's JSON. Required readers turn absence into an error,
 * while optional ones also take an explicit null as absence. The typed readers check the JSON type
 * before converting, because a mismatched conversion in nlohmann::json throws instead of returning
 * an error.
 */
#include "lib/argument_reader.hpp"

#include <limits>

namespace corvane {

// Scalars are shown with their value, so 1.5 reads "floating point `1.5`", and strings come out
// quoted and escaped by dump. Arrays and objects are only named, which keeps their contents out of
// the error text.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

// Keeps the address and copies nothing, so the arguments must outlive the reader and the pointers
// it hands out.
ArgumentReader::ArgumentReader(const Json& arguments, std::string_view kind, std::string_view name)
    : object_(&arguments), kind_(kind), name_(name) {}

// When the variant holds raw bytes, get_if gives null, and that null is what makes later lookups
// fail.
ArgumentReader::ArgumentReader(const std::variant<Json, std::vector<std::uint8_t>>& arguments, std::string_view kind,
                               std::string_view name)
    : object_(std::get_if<Json>(&arguments)), kind_(kind), name_(name) {}

// With key `path`, kind `command` and name `open`, the text begins "invalid args `path` for
// command `open`: ".
CommandError ArgumentReader::error(std::string_view key, std::string_view what) const {
  return "invalid args `" + std::string(key) + "` for " + kind_ + " `" + name_ + "`: " + std::string(what);
}

CommandError ArgumentReader::type_error(std::string_view key, const Json& found, std::string_view expected) const {
  return error(key, "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

// For a value of the right type that lies outside the range; a wrong type goes through type_error.
CommandError ArgumentReader::value_error(std::string_view key, const Json& found, std::string_view expected) const {
  return error(key, "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected));
}

CommandResult<const Json*> ArgumentReader::find(std::string_view key) const {
  if (!object_)
    return std::unexpected(error(key, kind_ + " " + name_ + " expected a value for key " + std::string(key) +
                                          " but the call carried raw bytes"));
  // JSON that is not an object, such as null or an array, counts as having no keys, not as an
  // error.
  if (!object_->is_object()) return static_cast<const Json*>(nullptr);
  auto it = object_->find(key);
  if (it == object_->end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

// Folds an explicit null into absence. The required lookup does not, so a null there reaches the
// type check and is reported as null.
CommandResult<const Json*> ArgumentReader::optional_value(std::string_view key) const {
  auto found = find(key);
  if (found && *found && (*found)->is_null()) return static_cast<const Json*>(nullptr);
  return found;
}

// A key whose value is null still counts as present, and a call with raw bytes answers false
// because the error is dropped.
bool ArgumentReader::has(std::string_view key) const {
  auto found = find(key);
  return found && *found;
}

CommandResult<const Json*> ArgumentReader::value(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(error(key, kind_ + " " + name_ + " missing required key " + std::string(key)));
  return *found;
}

// Returns a copy, and accepts null as a value.
CommandResult<Json> ArgumentReader::any(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  return **found;
}

CommandResult<std::string> ArgumentReader::string(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const Json& given = **found;
  if (!given.is_string()) return std::unexpected(type_error(key, given, "a string"));
  return given.get<std::string>();
}

CommandResult<std::optional<std::string>> ArgumentReader::optional_string(std::string_view key) const {
  auto found = optional_value(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>();
  if (!(*found)->is_string()) return std::unexpected(type_error(key, **found, "a string"));
  return std::optional<std::string>((*found)->get<std::string>());
}

CommandResult<bool> ArgumentReader::boolean(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const Json& given = **found;
  if (!given.is_boolean()) return std::unexpected(type_error(key, given, "a boolean"));
  return given.get<bool>();
}

// The fallback covers an absent or null key only; a value of another type, such as "yes", is still
// an error.
CommandResult<bool> ArgumentReader::boolean_or(std::string_view key, bool fallback) const {
  auto found = optional_value(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fallback;
  if (!(*found)->is_boolean()) return std::unexpected(type_error(key, **found, "a boolean"));
  return (*found)->get<bool>();
}

CommandResult<std::int64_t> ArgumentReader::integer(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const Json& given = **found;
  // This test must precede the conversion, which would wrap large values to negative ones:
  // 9223372036854775808 is one above the limit and is refused. Smaller unsigned values pass the
  // next check, since is_number_integer holds for them too.
  if (given.is_number_unsigned() && given.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
    return std::unexpected(value_error(key, given, "i64"));
  if (!given.is_number_integer()) return std::unexpected(type_error(key, given, "i64"));
  return given.get<std::int64_t>();
}

CommandResult<std::optional<std::uint64_t>> ArgumentReader::optional_unsigned(std::string_view key) const {
  auto found = optional_value(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::uint64_t>();
  const Json& given = **found;
  // A non-negative number may be stored as signed when the JSON was built in code, so both storage
  // kinds are accepted. -1 and 3.0 are refused as type errors.
  if (!given.is_number_unsigned() && !(given.is_number_integer() && given.get<std::int64_t>() >= 0))
    return std::unexpected(type_error(key, given, "u64"));
  return std::optional<std::uint64_t>(given.get<std::uint64_t>());
}

// Integers are accepted as well and converted; beyond 2^53 a double cannot hold every integer
// exactly.
CommandResult<std::optional<double>> ArgumentReader::optional_number(std::string_view key) const {
  auto found = optional_value(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<double>();
  if (!(*found)->is_number()) return std::unexpected(type_error(key, **found, "f64"));
  return std::optional<double>((*found)->get<double>());
}

// One wrong element fails the whole list, and the error describes that element without its
// position: `["a", 1]` reports integer `1`. An empty array gives an empty list.
CommandResult<std::vector<std::string>> ArgumentReader::string_list(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const Json& given = **found;
  if (!given.is_array()) return std::unexpected(type_error(key, given, "a sequence"));
  std::vector<std::string> items;
  items.reserve(given.size());
  for (const auto& item : given) {
    if (!item.is_string()) return std::unexpected(type_error(key, item, "a string"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace corvane
