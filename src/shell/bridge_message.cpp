#include "shell/bridge_message.hpp"

namespace corvane::shell {

namespace {

using Json = nlohmann::json;

BridgeReading failure(std::string error) {
  BridgeReading out;
  out.error = std::move(error);
  return out;
}

std::string refused(std::string_view why) { return std::string(malformed_message_text) + ": " + std::string(why); }

// Looks at the nesting before the JSON reader does: the reader recurses once
// per level, so a message nested a hundred thousand levels deep would
// overflow the stack.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// A member that must be a text; empty `error` when it is.
std::string text_member(const Json& message, const char* key, std::string& out) {
  auto it = message.find(key);
  if (it == message.end()) return refused(std::string("missing `") + key + "`");
  if (!it->is_string()) return refused(std::string("`") + key + "` is not a text");
  out = it->get<std::string>();
  return {};
}

}  // namespace

BridgeReading read_bridge_message(std::string_view text) {
  if (!nesting_within(text, max_bridge_message_depth)) return failure(refused("nested too deeply"));
  Json message;
  try {
    message = Json::parse(text, nullptr, false);
  } catch (...) {
    return failure(refused("not JSON"));
  }
  if (message.is_discarded()) return failure(refused("not JSON"));
  if (!message.is_object()) return failure(refused("not an object"));

  std::string kind;
  if (auto error = text_member(message, "kind", kind); !error.empty()) return failure(error);
  BridgeMessage out;
  if (kind == "command") {
    out.kind = BridgeMessage::Kind::command;
    if (auto error = text_member(message, "command", out.command); !error.empty()) return failure(error);
    if (auto raw = message.find("raw"); raw != message.end()) {
      if (!raw->is_string()) return failure(refused("`raw` is not a text"));
      out.raw_base64 = raw->get<std::string>();
    }
  } else if (kind == "platform") {
    out.kind = BridgeMessage::Kind::platform;
    if (auto error = text_member(message, "service", out.service); !error.empty()) return failure(error);
    if (auto error = text_member(message, "operation", out.operation); !error.empty()) return failure(error);
  } else {
    return failure(refused("unknown kind"));
  }
  // The arguments stay as the page sent them; each reader of them checks
  // their shape (a command answers a missing key, a service its own text).
  if (auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
  BridgeReading reading;
  reading.message = std::move(out);
  return reading;
}

}  // namespace corvane::shell
