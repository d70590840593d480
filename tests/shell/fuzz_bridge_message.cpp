// libFuzzer target: any text the page can post to the host's bridge. The
// reader must answer every input with a message or a refusal, never crash,
// and what it accepts must be safe to write back as an answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/bridge_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = corvane::shell::read_bridge_message(text);
  if (!message) {
    if (!message.error.starts_with(corvane::shell::malformed_message_text)) std::abort();
    return 0;
  }
  // Answers echo what the page sent (argument errors name keys and values).
  const auto echoed = message->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (echoed.empty()) std::abort();
  if (message->kind == corvane::shell::BridgeMessage::Kind::platform && message->raw_base64) std::abort();
  return 0;
}
