// The page's event service: which events the page follows. Delivery itself
// goes through the page bridge to the page's own listeners.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::shell {

// Letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

class EventListeners {
 public:
  std::expected<nlohmann::json, std::string> call(std::string_view operation, const nlohmann::json& args);

 private:
  std::map<long long, std::string> listeners_;
  long long next_id_ = 1;
};

}  // namespace corvane::shell
