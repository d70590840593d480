// The compiled-in application context, built once at start-up.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "lib/semver.hpp"

namespace corvane {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 980;
  int height = 720;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool dark_theme = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
  bool incognito = false;
  bool zoom_hotkeys = false;
};

struct SecurityConfig {
  bool content_security_policy = false;
  bool freeze_prototype = false;
  bool local_file_scheme = false;
};

struct DevelopmentConfig {
  std::string dev_url = "http://localhost:4200/";
  std::string front_end_dist = "../front-end/dist";
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  DevelopmentConfig development;
  std::vector<std::string> icons;
  Json plugins;  // only "updater": {"endpoints": [...], "pubkey": "..."}
};

inline constexpr const char* product_name = "Corvane Launcher";
inline constexpr const char* product_version = "0.1.12";
inline constexpr const char* product_identifier = "com.corvane.launcher";

struct PackageInformation {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfiguration configuration;
  PackageInformation package;
  // The default window icon: 32 x 32 RGBA, 4,096 bytes.
  std::vector<std::uint8_t> window_icon_rgba;
};

// Builds the context; throws on values that do not parse (a build fault).
AppContext build_app_context();

// The local-data folder: $XDG_DATA_HOME (or ~/.local/share) / identifier.
std::filesystem::path local_data_dir(const std::string& identifier);

}  // namespace corvane
