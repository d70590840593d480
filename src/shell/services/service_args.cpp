/*
 * Reads one named argument of a call into a C++ type. The readers test presence, then type, and
 * only then convert, so a wrong argument comes back as an error text, not a JSON exception.
 */
#include "shell/services/service_args.hpp"

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace corvane::shell {
namespace {
std::string invalid(const char* name, const char* expected) {
  return std::string("invalid argument '") + name + "': expected " + expected;
}
}  // namespace

Result<std::string> text_arg(const nlohmann::json& args, const char* name) {
  // Must come before the lookup: operator[] on a const object requires the key to exist.
  if (!args.is_object() || !args.contains(name)) return std::unexpected(std::string("missing argument '") + name + "'");
  if (!args[name].is_string()) return std::unexpected(invalid(name, "a text"));
  return args[name].get<std::string>();
}

Result<bool> flag_arg(const nlohmann::json& args, const char* name, bool fallback) {
  // An explicit null counts as absent here, whereas text_arg rejects it as not a text.
  if (!args.is_object() || !args.contains(name) || args[name].is_null()) return fallback;
  if (!args[name].is_boolean()) return std::unexpected(invalid(name, "true or false"));
  return args[name].get<bool>();
}

Result<std::vector<std::string>> text_list_arg(const nlohmann::json& args, const char* name) {
  if (!args.is_object() || !args.contains(name)) return std::unexpected(std::string("missing argument '") + name + "'");
  const auto& list = args[name];
  if (!list.is_array()) return std::unexpected(invalid(name, "a list of texts"));
  std::vector<std::string> out;
  for (const auto& item : list) {
    // One wrong item fails the whole list: ["a", 1] gives the error, not "a"; an empty list is
    // accepted.
    if (!item.is_string()) return std::unexpected(invalid(name, "a list of texts"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace corvane::shell
