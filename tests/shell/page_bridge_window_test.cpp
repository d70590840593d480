// The page bridge in a real web view on a private Xvfb display, wired as the
// launcher's window wires it: the bridge script is in the app's own top-level
// documents only, and a call whose answer comes late, after WebKit has let go
// of the script context it made for the message, is answered all the same,
// and the bridge holds no such context meanwhile (releasing a replaced one
// from our side crashed the program now and then).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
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

// Serves the app's pages: one that holds the app's own page in a frame,
// and a blank page for any other path.
void answer_app_page(WebKitURISchemeRequest* request, gpointer) {
  static const std::string blank = "<!doctype html><html><body>bridge</body></html>";
  static const std::string framing =
      "<!doctype html><html><body><iframe src=\"corvane://localhost/index.html\"></iframe></body></html>";
  const std::string& page =
      std::string_view(webkit_uri_scheme_request_get_path(request)) == "/framing.html" ? framing : blank;
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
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

// The launcher's wiring of a web view and its bridge, in a window of its own;
// `other` also serves the blank page, as a scheme that is not the app's.
class BridgeWindow {
 public:
  BridgeWindow() {
    webkit_web_context_register_uri_scheme(web_context_, "corvane", answer_app_page, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, "other", answer_app_page, nullptr, nullptr);
  }
  ~BridgeWindow() {
    bridge_.reset();
    if (window_) gtk_widget_destroy(window_);
    g_object_unref(content_);
    g_object_unref(web_context_);
  }
  BridgeWindow(const BridgeWindow&) = delete;
  BridgeWindow& operator=(const BridgeWindow&) = delete;

  WebKitUserContentManager* content() const { return content_; }
  WebKitWebView* view() const { return view_; }

  // Makes the view and the bridge; a handler connected before this runs
  // before the bridge's.
  void open(const std::filesystem::path& data_folder) {
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_, nullptr));
    PageBridgeOptions options;
    options.local_data_dir = data_folder;
    bridge_ =
        std::make_unique<PageBridge>(content_, view_, nullptr, runtime_, options, [](std::string_view, const Json&) {});
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  void load(const std::string& uri) {
    bool loaded = false;
    const gulong handler =
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                         }),
                         &loaded);
    webkit_web_view_load_uri(view_, uri.c_str());
    EXPECT_TRUE(test::pump_until([&] { return loaded; })) << uri << " did not load";
    g_signal_handler_disconnect(view_, handler);
  }

 private:
  WebKitWebContext* web_context_ = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content_ = new_bridge_content_manager();
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  TaskRuntime runtime_;
  std::unique_ptr<PageBridge> bridge_;
};

// The page's own scripts reach the launcher; a frame inside it or a document
// of another origin must not, even when it is the app's own page framed.
TEST(PageBridgeWindow, TheBridgeIsInTheAppsOwnTopLevelDocumentsOnly) {
  test::TempDir folder;
  BridgeWindow window;
  window.open(folder.path() / "data");
  const struct Case {
    const char* uri;
    const char* script;
    const char* expected;
  } cases[] = {
      {"corvane://localhost/index.html", "typeof window.__CORVANE_BRIDGE__", "object"},
      {"corvane://localhost/framing.html", "typeof window.__CORVANE_BRIDGE__", "object"},
      {"corvane://localhost/framing.html",
       "document.querySelector('iframe').contentDocument.body.textContent + ' ' + "
       "typeof document.querySelector('iframe').contentWindow.__CORVANE_BRIDGE__",
       "bridge undefined"},
      {"other://localhost/index.html", "typeof window.__CORVANE_BRIDGE__", "undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    window.load(c.uri);
    EXPECT_EQ(evaluate(window.view(), c.script), c.expected) << c.script;
  }
  // The app's page answers through the bridge.
  window.load("corvane://localhost/index.html");
  evaluate(window.view(),
           "window.dirname = null; window.__CORVANE_BRIDGE__.call('path', 'dirname', { path: "
           "'/base/games/game.exe' }).then((d) => { window.dirname = d; }); 'sent'");
  ASSERT_TRUE(test::pump_until([&] { return evaluate(window.view(), "String(window.dirname)") != "null"; }));
  EXPECT_EQ(evaluate(window.view(), "window.dirname"), "/base/games");
}

TEST(PageBridgeWindow, ALateAnswerHoldsNoScriptContextAndStillReachesThePage) {
  test::TempDir folder;
  const std::filesystem::path pipe = folder.path() / "paths.ini";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  BridgeWindow window;
  // Connected before the bridge, so it runs first.
  ContextWatch watch;
  g_signal_connect(window.content(), "script-message-with-reply-received::corvane",
                   G_CALLBACK(ContextWatch::on_message), &watch);
  window.open(folder.path() / "data");
  WebKitWebView* view = window.view();
  window.load("corvane://localhost/index.html");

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
}

}  // namespace
}  // namespace corvane::shell
