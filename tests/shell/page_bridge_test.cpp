#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "shell/main_thread.hpp"
#include "shell/page_bridge.hpp"
#include "shell/services/service_test_support.hpp"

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

// A reply to the page is held by the command's worker as well as by the
// main loop's answer. Whichever lets go last, the reply (and the script
// context it holds) is released on the main thread: releasing them on a
// worker crashed the launcher now and then on a busy machine.
TEST(PageBridge, AReplyHeldLastByAWorkerIsReleasedOnTheMainThread) {
  struct Probe {
    std::atomic<std::thread::id>* released_on;
    ~Probe() { released_on->store(std::this_thread::get_id()); }
  };
  const std::thread::id nobody;
  std::atomic<std::thread::id> released_on{nobody};
  auto held = make_main_thread_shared<Probe>(&released_on);
  std::thread worker([last = std::move(held)]() mutable { last.reset(); });
  worker.join();
  EXPECT_EQ(released_on.load(), nobody) << "released on the worker";
  ASSERT_TRUE(test::pump_until([&] { return released_on.load() != nobody; }));
  EXPECT_EQ(released_on.load(), std::this_thread::get_id());

  // Let go of on the main thread, it goes at once.
  std::atomic<std::thread::id> at_once{nobody};
  make_main_thread_shared<Probe>(&at_once).reset();
  EXPECT_EQ(at_once.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace corvane::shell
