#include <gtest/gtest.h>

#include <memory>

#include "shell/page_bridge.hpp"

namespace corvane::shell {
namespace {

bool takes_messages(WebKitUserContentManager* content) {
  const guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  return g_signal_has_handler_pending(content, signal, g_quark_from_string("corvane"), FALSE);
}

// A bridge that goes leaves no handler behind that would reach its freed
// state, and frees that state (the sanitizer build finds a leak).
TEST(PageBridge, StopsTakingMessagesWhenItGoes) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  TaskRuntime runtime;
  auto bridge = std::make_unique<PageBridge>(content, nullptr, nullptr, runtime, PageBridgeOptions{},
                                             [](std::string_view, const Json&) {});
  EXPECT_TRUE(takes_messages(content));
  bridge.reset();
  EXPECT_FALSE(takes_messages(content));
  // A new bridge may take the channel again.
  bridge = std::make_unique<PageBridge>(content, nullptr, nullptr, runtime, PageBridgeOptions{},
                                        [](std::string_view, const Json&) {});
  EXPECT_TRUE(takes_messages(content));
  bridge.reset();
  g_object_unref(content);
}

}  // namespace
}  // namespace corvane::shell
