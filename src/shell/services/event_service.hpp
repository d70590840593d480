// The page's event service: which events the page follows. Delivery itself
// goes through the page bridge to the page's own listeners.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "shell/services/platform_operation.hpp"

namespace corvane::shell {

// Letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

class EventListeners {
 public:
  // {event} -> the listener's id.
  Answer listen(const ArgumentReader& in);
  // {event, id}; unlistening twice is harmless.
  Answer unlisten(const ArgumentReader& in);

 private:
  std::map<long long, std::string> listeners_;
  long long next_id_ = 1;
};

}  // namespace corvane::shell
