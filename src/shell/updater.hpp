// The launcher's own updater: asks the update end points for the release
// description, downloads the program offered for this target, verifies its
// minisign signature and puts it in place of the running program.
#pragma once

#include "lib/app_context.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::shell {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // asked in this order
  std::string public_key_base64;       // base64 of the minisign public-key file
  std::string current_version;
  std::string target;  // the key of this program in the feed's "platforms"
  std::string ca_file; // see HttpsOptions::ca_file
  std::size_t max_download = 512u * 1024 * 1024;
};

inline constexpr std::string_view update_target = "linux-x86_64";
// The running program's version, against which offers are compared.
inline constexpr std::string_view launcher_version = product_version;
inline constexpr std::chrono::milliseconds default_check_timeout{8000};

// The compiled-in settings: the launcher API host and its mirror, the build's
// key and the program's version.
UpdaterSettings compiled_updater_settings();

// The settings of the configuration's "updater" section ({"endpoints":
// [...], "pubkey": "..."}) for a program of `version`.
std::expected<UpdaterSettings, std::string> updater_settings_from(const nlohmann::json& section,
                                                                  std::string_view version);

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
};

// Nothing when no newer version is offered. Fails when no end point gives a
// usable release description, or the newer release has nothing for this
// target. Blocking.
std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                        std::chrono::milliseconds timeout);

// One download event, as the page gets it: {"event": "Started" | "Progress" |
// "Finished", "data": {...}}.
using DownloadEventSink = std::function<void(const nlohmann::json& event)>;

// Downloads the offered program, verifies it and replaces `program` with it;
// answers the file replaced (`program` with its links resolved, so that
// "/proc/self/exe" names the program file and not the running image).
// Nothing on disk changes unless the signature holds and the offer is newer
// than the running version. Blocking.
std::expected<std::filesystem::path, std::string> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                                      const std::filesystem::path& program,
                                                      const DownloadEventSink& on_event);

// Replaces `program` atomically with `bytes` (same folder, fsync, rename).
std::expected<std::filesystem::path, std::string> replace_program_file(const std::filesystem::path& program, std::string_view bytes);

// Replaces this process with `program`, started without arguments. Returns
// only on failure. Call it once the application has let go of its window and
// its single-instance name, so the new copy does not hand over to us.
std::string exec_program(const std::filesystem::path& program);

}  // namespace corvane::shell
