// The one entry through which the page reaches the platform's services
// (path, event, window, dialog, fs, shell, updater, credential), and the
// table of their operations. Every call is judged by the grant table of the
// window `main` first; a refused call runs no service code.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "wine/games_world.hpp"
#include "shell/services/platform_operation.hpp"
#include "shell/services/updater.hpp"

namespace corvane::shell {

struct PlatformState;

struct PlatformContext {
  GtkWindow* window = nullptr;                                            // the window `main` (may be null in tests)
  std::function<void(std::string_view event, const Json& payload)> emit;  // to the page, main thread
  std::filesystem::path local_data_dir;                                   // $XDG_DATA_HOME/com.corvane.launcher
  std::filesystem::path program_path;                                     // the running program file (for the updater)
  std::string window_label = "main";
  // The program's come from the configuration's "updater" section
  // (updater_settings_for); without them no end point is asked.
  UpdaterSettings updater;
  // Main thread, after an update has replaced program_path; gets the file
  // replaced (links resolved). End the application (flushing the web view's
  // storage, letting go of the single-instance name) and then start the new
  // program with exec_program.
  std::function<void(const std::filesystem::path& program)> on_update_installed;
  std::shared_ptr<PlatformState> state;
  // The games' world's folders, shared with the launcher's warm-up; null:
  // the user's own documents folder stands in (tests without Wine).
  std::shared_ptr<wine::GamesWorld> games_world;
};

// Every operation the page may call, one row each.
std::span<const PlatformOperation> platform_operations();

// The grants of the window `main`: each operation of the table, with the
// scope its row names.
const GrantTable& main_window_grants();

std::string unknown_operation_text(std::string_view service, std::string_view operation);

// Judges the call by the grants first; refused calls run no service code.
void call_platform_operation(PlatformContext& ctx, const std::string& origin_uri, const std::string& service,
                             const std::string& operation, const Json& args, OperationReply reply);

// Runs an operation that answers at once on the calling thread, without the
// grants and without a context: what a worker does with an admitted call.
Answer answer_operation_here(std::string_view service, std::string_view operation, OperationCall call);

}  // namespace corvane::shell
