// The window `main`: a GTK window holding the web view that shows the
// embedded front-end, with the page bridge attached.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_context.hpp"
#include "lib/task_runtime.hpp"
#include "wine/games_world.hpp"
#include "shell/services/updater.hpp"

namespace corvane::shell {

// The custom scheme that serves the embedded files; the app's own origin.
inline constexpr const char* app_scheme = "corvane";
inline constexpr const char* app_origin = "corvane://localhost";

struct MainWindowOptions {
  bool automation = false;  // started by a WebDriver session
  std::filesystem::path local_data_dir;
  std::filesystem::path resource_dir;
  std::filesystem::path program_path;
  // Main thread: an update replaced the program file; the launcher must end
  // and start that file again.
  std::function<void(const std::filesystem::path& program)> on_update_installed;
  UpdaterSettings updater;                        // from the configuration's "updater" section
  std::shared_ptr<wine::GamesWorld> games_world;  // the games' world's folders
};

struct MainWindow;

// Creates the window from the configuration and loads the entry document.
MainWindow* create_main_window(GtkApplication* app, const AppContext& context, const MainWindowOptions& options,
                               TaskRuntime& runtime);

GtkWindow* main_window_widget(MainWindow* window);

// Sends an event to the page. Safe from any thread; delivered on the main loop.
void emit_to_page(MainWindow* window, std::string_view event, const Json& payload);

// True when `uri` belongs to the app's own content.
bool is_app_uri(std::string_view uri);

}  // namespace corvane::shell
