#include "lib/argument_reader.hpp"

namespace corvane {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + value.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

std::string ArgumentReader::error(std::string_view key, std::string_view what) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + std::string(what);
}

CommandResult<const Json*> ArgumentReader::find(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(call_.arguments))
    return std::unexpected(error(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                                          " but the call carried raw bytes"));
  const Json& object = std::get<Json>(call_.arguments);
  if (!object.is_object()) return static_cast<const Json*>(nullptr);
  auto it = object.find(key);
  if (it == object.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

CommandResult<Json> ArgumentReader::any(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  if (!*found)
    return std::unexpected(error(key, "command " + call_.name + " missing required key " + std::string(key)));
  return **found;
}

CommandResult<std::string> ArgumentReader::string(std::string_view key) const {
  auto value = any(key);
  if (!value) return std::unexpected(value.error());
  if (!value->is_string())
    return std::unexpected(error(key, "invalid type: " + describe_json_value(*value) + ", expected a string"));
  return value->get<std::string>();
}

CommandResult<std::optional<std::string>> ArgumentReader::optional_string(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  if (!*found || (*found)->is_null()) return std::optional<std::string>();
  if (!(*found)->is_string())
    return std::unexpected(error(key, "invalid type: " + describe_json_value(**found) + ", expected a string"));
  return std::optional<std::string>((*found)->get<std::string>());
}

CommandResult<std::optional<std::uint64_t>> ArgumentReader::optional_unsigned(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  if (!*found || (*found)->is_null()) return std::optional<std::uint64_t>();
  const Json& value = **found;
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
    return std::unexpected(error(key, "invalid type: " + describe_json_value(value) + ", expected u64"));
  return std::optional<std::uint64_t>((*found)->get<std::uint64_t>());
}

CommandResult<bool> ArgumentReader::boolean(std::string_view key) const {
  auto value = any(key);
  if (!value) return std::unexpected(value.error());
  if (!value->is_boolean())
    return std::unexpected(error(key, "invalid type: " + describe_json_value(*value) + ", expected a boolean"));
  return value->get<bool>();
}

}  // namespace corvane
