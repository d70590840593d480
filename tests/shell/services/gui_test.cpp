// The dialog and window services in a real GTK window on a private Xvfb
// display that the test starts itself.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "shell/services/platform_services.hpp"
#include "shell/services/service_test_support.hpp"
#include "support/temp_dir.hpp"
#include "support/gtk_display.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;
using test::app_origin;

// A namespace-scope variable makes the registration run during static initialisation, before
// main() starts the tests. GoogleTest takes ownership of the environment and deletes it, so
// nothing here may free the pointer. The 1600 by 900 size is what the monitor test below expects
// back.
const auto* display = ::testing::AddGlobalTestEnvironment(new test::GtkDisplay(1600, 900));

// Waits end as soon as what they wait for happens; the limit only catches a
// hang, so it is far above what a loaded machine needs.
constexpr auto event_wait_limit = std::chrono::seconds(60);

class WindowServices : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window_, 980, 720);
    gtk_widget_show(GTK_WIDGET(window_));
    // Showing a toplevel does not mean that the window system has mapped it yet, so the fixture
    // waits before it hands the window to the services.
    test::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); }, event_wait_limit);
    ctx_.window = window_;
    ctx_.local_data_dir = dir_.path();
  }
  // GTK itself holds the reference to a toplevel window, so destroying it is what releases it;
  // unreferencing window_ would be wrong.
  void TearDown() override { gtk_widget_destroy(GTK_WIDGET(window_)); }

  // The chooser the dialog service opened, once it is on screen.
  GtkFileChooser* open_chooser() {
    // Stays null when the limit passes without a chooser, which choose() turns into an error.
    GtkFileChooser* found = nullptr;
    test::pump_until(
        [&] {
          // The list is built anew on each poll because the chooser may not exist yet. The caller
          // owns the list but holds no references to its widgets, so only the list is freed.
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w; w = w->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
              found = GTK_FILE_CHOOSER(w->data);
          g_list_free(windows);
          return found != nullptr;
        },
        event_wait_limit);
    return found;
  }

  // Starts dialog.open, lets `act` work the chooser, and returns the answer.
  std::expected<json, std::string> choose(const json& args, const std::function<void(GtkFileChooser*)>& act) {
    // The outer optional tells whether the callback has run, the inner expected whether the
    // service succeeded. A cancelled dialog therefore fills both, with a JSON null inside.
    std::optional<std::expected<json, std::string>> answer;
    call_platform_operation(ctx_, app_origin, "dialog", "open", args, [&](auto result) { answer = result; });
    GtkFileChooser* chooser = open_chooser();
    if (!chooser) return std::unexpected(std::string("no chooser appeared"));
    // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), window_);
    // The answer may arrive while `act` runs or later from the main loop; the wait below accepts
    // both.
    act(chooser);
    test::pump_until([&] { return answer.has_value(); }, event_wait_limit);
    if (!answer) return std::unexpected(std::string("no answer"));
    return *answer;
  }

  // Members are destroyed in reverse order, so the folder outlives the context that names it.
  test::TempDir dir_;
  GtkWindow* window_ = nullptr;
  PlatformContext ctx_;
};

TEST_F(WindowServices, TheCurrentMonitorIsTheDisplayInPhysicalPixels) {
  auto monitor = test::call_and_wait(ctx_, app_origin, "window", "current_monitor", json::object());
  ASSERT_TRUE(monitor) << monitor.error();
  ASSERT_TRUE(monitor->is_object()) << monitor->dump();
  // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
  // inside the braces.
  EXPECT_EQ((*monitor)["size"], (json{{"width", 1600}, {"height", 900}}));
  EXPECT_EQ((*monitor)["position"], (json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ((*monitor)["scaleFactor"], 1);
  EXPECT_TRUE((*monitor).contains("name"));
}

TEST_F(WindowServices, TheFileDialogAnswersTheChosenFileWithItsFilter) {
  const std::string exe = dir_.at("Game/game.exe");
  test::write_file(exe, "MZ");
  // The braces of `filters` make an array that holds one object, and its `extensions` is again an
  // array with one string.
  auto chosen = choose({{"directory", false},
                        {"multiple", false},
                        {"filters", {{{"name", "game.exe"}, {"extensions", {"exe"}}}}}},
                       [&](GtkFileChooser* chooser) {
                         GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
                         // A fatal failure leaves only this lambda, not the test, but it does keep
                         // the next line from reading the name of a null filter.
                         ASSERT_NE(filter, nullptr);
                         EXPECT_STREQ(gtk_file_filter_get_name(filter), "game.exe");
                         EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
                         gtk_file_chooser_set_filename(chooser, exe.c_str());
                         // The chooser loads the folder and selects the file asynchronously.
                         // Accepting before the selection shows up could answer without the file,
                         // so this polls until the chooser reports exactly this path. The name is
                         // null while nothing is selected, and otherwise a fresh copy to free.
                         test::pump_until(
                             [&] {
                               gchar* name = gtk_file_chooser_get_filename(chooser);
                               bool selected = name && exe == name;
                               g_free(name);
                               return selected;
                             },
                             event_wait_limit);
                         gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
                       });
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, exe);
}

TEST_F(WindowServices, TheFolderDialogAnswersAFolderAndCancelAnswersNull) {
  std::filesystem::create_directories(dir_.at("Games"));
  // Only `directory` is given, so this also covers a call that leaves out `multiple` and
  // `filters`.
  auto folder = choose({{"directory", true}}, [&](GtkFileChooser* chooser) {
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_file_chooser_set_filename(chooser, dir_.at("Games").c_str());
    test::pump_until(
        [&] {
          gchar* name = gtk_file_chooser_get_filename(chooser);
          bool selected = name && dir_.at("Games") == name;
          g_free(name);
          return selected;
        },
        event_wait_limit);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  });
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir_.at("Games"));

  auto cancelled = choose({{"directory", true}}, [](GtkFileChooser* chooser) {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  });
  // A cancel is a successful answer that holds null, so the expected must have a value before that
  // value is compared.
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, nullptr);

  // Closing the chooser from the window frame is a cancel too.
  auto closed = choose({{"directory", false}}, [](GtkFileChooser* chooser) {
    // GTK sends this same response when the window manager closes a dialog.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT);
  });
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, nullptr);
}

}  // namespace
}  // namespace corvane::shell
