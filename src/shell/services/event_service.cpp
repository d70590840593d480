/*
 * Records which events the page listens to, as a map from listener id to event name. Both
 * operations check the name through event_arg before they touch the map.
 */
#include "shell/services/event_service.hpp"

#include <algorithm>
#include <cctype>

#include "core/result.hpp"

namespace corvane::shell {

bool is_valid_event_name(std::string_view name) {
  // The empty check is needed because all_of is true for an empty range. Taking unsigned char
  // keeps isalnum defined for bytes above 127.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

namespace {
Result<std::string> event_arg(const ArgumentReader& in) {
  auto event = in.string("event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) return std::unexpected("invalid event name: " + *event);
  return event;
}
}  // namespace

Answer EventListeners::listen(const ArgumentReader& in) {
  auto event = event_arg(in);
  if (!event) return std::unexpected(event.error());
  // Ids count up from 1 and are not reused after an unlisten, so a stale id cannot remove a newer
  // listener.
  long long id = next_id_++;
  listeners_[id] = *event;
  return id;
}

Answer EventListeners::unlisten(const ArgumentReader& in) {
  auto event = event_arg(in);
  if (!event) return std::unexpected(event.error());
  auto id = in.integer("id");
  if (!id) return std::unexpected(id.error());
  auto found = listeners_.find(*id);
  // Unlistening twice is harmless, as the page may do it from two places.
  if (found != listeners_.end() && found->second == *event) listeners_.erase(found);
  return nullptr;
}

}  // namespace corvane::shell
