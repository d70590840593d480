// The page bridge in a real web view on a private Xvfb display: a call whose
// answer comes late, after WebKit has let go of the script context it made
// for the message, is answered all the same, and the bridge holds no such
// context meanwhile (releasing a replaced one from our side crashed the
// program now and then).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "lib/task_runtime.hpp"
#include "shell/bridge_script.hpp"
#include "shell/page_bridge.hpp"
#include "shell/services/service_test_support.hpp"
#include "support/temp_dir.hpp"
#include "support/gtk_display.hpp"

namespace corvane::shell {
namespace {

const auto* display = ::testing::AddGlobalTestEnvironment(new test::GtkDisplay(640, 480));

void answer_blank_page(WebKitURISchemeRequest* request, gpointer) {
  static const char page[] = "<!doctype html><html><body>bridge</body></html>";
  GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
  g_object_unref(stream);
}

// Runs a script in the page and gives back its result as text.
std::string evaluate(WebKitWebView* view, const std::string& script) {
  struct Call {
    bool done = false;
    std::string result;
  } call;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          call->result = std::string("script failed: ") + error->message;
          g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          call->result = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        call->done = true;
      },
      &call);
  EXPECT_TRUE(test::pump_until([&] { return call.done; })) << "script did not finish";
  return call.result;
}

// Sees each message's script context before the bridge does and notes when
// that context is finalised.
struct ContextWatch {
  bool seen = false;
  bool finalised = false;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer data) {
    auto* watch = static_cast<ContextWatch*>(data);
    if (!watch->seen) {
      watch->seen = true;
      g_object_weak_ref(
          G_OBJECT(jsc_value_get_context(value)),
          [](gpointer data, GObject*) { static_cast<ContextWatch*>(data)->finalised = true; }, watch);
    }
    return FALSE;  // the bridge answers
  }
};

TEST(PageBridgeWindow, ALateAnswerHoldsNoScriptContextAndStillReachesThePage) {
  test::TempDir folder;
  const std::filesystem::path pipe = folder.path() / "paths.ini";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(web_context, "corvane", answer_blank_page, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allowed[] = {"corvane://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // Connected before the bridge, so it runs first.
  ContextWatch watch;
  g_signal_connect(content, "script-message-with-reply-received::corvane", G_CALLBACK(ContextWatch::on_message),
                   &watch);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  TaskRuntime runtime;
  PageBridgeOptions options;
  options.local_data_dir = folder.path() / "data";
  auto bridge =
      std::make_unique<PageBridge>(content, view, nullptr, runtime, options, [](std::string_view, const Json&) {});
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  webkit_web_view_load_uri(view, "corvane://localhost/index.html");
  ASSERT_TRUE(test::pump_until([&] { return loaded; }));

  // The read waits on the pipe until the test writes it; the page sends
  // nothing else meanwhile.
  evaluate(view, "window.answer = null; window.__CORVANE_BRIDGE__.call('fs', 'read_text_file', { path: '" +
                     pipe.string() +
                     "' }).then((text) => { window.answer = { text }; }, (error) => { window.answer = { error: "
                     "String(error) }; }); 'sent'");
  ASSERT_TRUE(test::pump_until([&] { return watch.seen; }));
  // WebKit lets go of an idle message context after some seconds; nothing
  // of ours may keep it past that.
  EXPECT_TRUE(test::pump_until([&] { return watch.finalised; }, std::chrono::seconds(90)))
      << "the pending answer still holds the message's script context";

  std::thread writer([&] { std::ofstream(pipe) << "[paths]\nRegBase=Corvane\n"; });
  const bool answered = test::pump_until([&] { return evaluate(view, "JSON.stringify(window.answer)") != "null"; });
  writer.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(evaluate(view, "JSON.stringify(window.answer)"), R"({"text":"[paths]\nRegBase=Corvane\n"})");
  // And the next call is answered as a value again.
  EXPECT_EQ(evaluate(view,
                     "window.dirname = null; window.__CORVANE_BRIDGE__.call('path', 'dirname', { path: "
                     "'/base/games/game.exe' }).then((d) => { window.dirname = d; }); 'sent'"),
            "sent");
  ASSERT_TRUE(test::pump_until([&] { return evaluate(view, "String(window.dirname)") != "null"; }));
  EXPECT_EQ(evaluate(view, "window.dirname"), "/base/games");

  bridge.reset();
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(web_context);
}

}  // namespace
}  // namespace corvane::shell
