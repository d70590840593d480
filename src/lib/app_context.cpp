/*
 * Assembles the application's configuration, package data and window icon from constants compiled
 * into the program, and derives the local data folder from an identifier. A version that does not
 * parse or an icon of the wrong size throws, so no half-built context is returned.
 */
#include "lib/app_context.hpp"

#include <cstdlib>
#include <stdexcept>

#include "corvane/build_config.hpp"
#include "corvane/window_icon.hpp"
#include "os/user_folders.hpp"

namespace corvane {

namespace {

// `host` must be a bare host name, since the scheme and path are added here.
std::string update_endpoint(const char* host) {
  return std::string("https://") + host + "/apis/launcher/1/get-launcher-versions";
}

}  // namespace

AppContext build_app_context() {
  AppConfiguration config;
  config.product_name = product_name;
  config.version = product_version;
  config.identifier = product_identifier;

  // Only the title is set; the rest keeps the struct's defaults, such as 980 by 720.
  WindowConfig main_window;
  main_window.title = product_name;
  config.windows.push_back(main_window);

  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

  config.plugins = Json::object();
  config.plugins["updater"] = {
      {"endpoints",
       Json::array({update_endpoint(build::launcher_api_host), update_endpoint(build::launcher_api_mirror_host)})},
      {"pubkey", build::updater_pubkey},
  };

  auto version = parse_semver(product_version);
  if (!version) throw std::runtime_error(std::string("invalid program version: ") + product_version);

  AppContext context;
  context.configuration = std::move(config);
  context.package = {product_name, *version, "you", "A launcher for the Corvane games", "app"};
  context.window_icon_rgba.assign(build::window_icon_rgba.begin(), build::window_icon_rgba.end());
  // 32 * 32 pixels of 4 bytes each make 4,096 bytes.
  if (context.window_icon_rgba.size() != 32 * 32 * 4) throw std::runtime_error("window icon is not 32 x 32 RGBA");
  return context;
}

std::filesystem::path local_data_dir(const std::string& id) { return os::user_data_home() / id; }

}  // namespace corvane
