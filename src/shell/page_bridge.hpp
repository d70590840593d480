// The host side of the bridge: takes the page's messages (command calls and
// platform operations), checks where they come from, and answers each once.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/command.hpp"
#include "lib/task_runtime.hpp"
#include "wine/games_world.hpp"
#include "shell/services/updater.hpp"

namespace corvane::shell {

struct PageBridgeOptions {
  std::filesystem::path local_data_dir;
  std::filesystem::path resource_dir;
  std::filesystem::path program_path;
  std::function<void(const std::filesystem::path& program)> on_update_installed;
  UpdaterSettings updater;                        // from the configuration's "updater" section
  std::shared_ptr<wine::GamesWorld> games_world;  // the games' world's folders
};

using EventSender = std::function<void(std::string_view event, const Json& payload)>;

class PageBridge {
 public:
  PageBridge(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window, TaskRuntime& runtime,
             PageBridgeOptions options, EventSender send_event);
  // Stops taking the page's messages; answers still under way reach the page.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;  // the message handler's data, until the handler is disconnected
};

}  // namespace corvane::shell
