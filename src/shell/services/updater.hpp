// The launcher's own updater: asks the update end points for the release
// description, downloads the program offered for this target, verifies its
// minisign signature and puts it in place of the running program.
#pragma once

#include "core/result.hpp"
#include "commands/download_settings.hpp"
#include "lib/app_context.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvane::shell {

inline constexpr std::string_view update_target = "linux-x86_64";
// The running program's version, against which offers are compared.
inline constexpr std::string_view launcher_version = product_version;
inline constexpr std::chrono::milliseconds default_check_timeout{8000};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // asked in this order
  std::string public_key_base64;       // base64 of the minisign public-key file
  std::string current_version{launcher_version};
  std::string target{update_target};  // the key of this program in the feed's "platforms"
  std::string ca_file;                // see HttpsOptions::ca_file
  // Larger updates are refused, before the download when the server
  // announces the size.
  std::size_t max_download = 512u * 1024 * 1024;
  // The download's low-speed rule (shared with the package downloads).
  commands::LowSpeedRule low_speed = commands::default_low_speed_rule;
  // The whole download may take `download_time_base` plus the announced size
  // at `download_time_bytes_per_second`; without an announced size, as if
  // `unannounced_size` bytes were announced. A line that is slow but not slow
  // enough for the low-speed rule still ends in a bounded time.
  std::chrono::seconds download_time_base{600};
  std::uint64_t download_time_bytes_per_second = 16 * 1024;
  std::uint64_t unannounced_size = 64u * 1024 * 1024;
  // Why this program cannot replace its own file (a system install); empty
  // when it can. Checks then answer that no update is offered.
  std::string cannot_install;
};

// The time the whole download may take when `announced` bytes are announced.
std::chrono::seconds download_time_limit(const UpdaterSettings& settings, std::optional<std::uint64_t> announced);

// The trusted comment that a release's signature must carry: it binds the
// signed file to the version the feed offers, so an old build's signature
// cannot be replayed under a newer version number.
std::string signed_release_comment(std::string_view version);

// The settings of the configuration's "updater" section ({"endpoints":
// [...], "pubkey": "..."}) for a program of `version`.
Result<UpdaterSettings> updater_settings_from(const nlohmann::json& section, std::string_view version);

// The settings the program runs with: the "updater" section of the context's
// configuration and its version, for the program file `program` (whether it
// can be replaced is checked here, once).
Result<UpdaterSettings> updater_settings_for(const AppContext& context, const std::filesystem::path& program);

// Why `program` cannot be replaced by an update, or nothing when it can: tries
// what an install does, a new file in the program's folder renamed there.
std::optional<std::string> self_update_blocker(const std::filesystem::path& program);

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
};

// Nothing when no newer version is offered, and without asking anyone when
// this program cannot replace its own file. Fails when no end point gives a
// usable release description, or the newer release has nothing for this
// target. Blocking.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout);

// One download event, as the page gets it: {"event": "Started" | "Progress" |
// "Finished", "data": {...}}.
using DownloadEventSink = std::function<void(const nlohmann::json& event)>;

// Downloads the offered program into a file beside `program`, verifies its
// signature there (the file, its key and a trusted comment that names the
// offered version) and renames it over `program`; answers the file replaced
// (`program` with its links resolved, so that "/proc/self/exe" names the
// program file and not the running image). Nothing of the program changes
// unless every check holds and the offer is newer than the running version.
// Blocking.
Result<std::filesystem::path> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                                   const std::filesystem::path& program,
                                                   const DownloadEventSink& on_event);

// Replaces this process with `program`, started without arguments. Returns
// only on failure. Call it once the application has let go of its window and
// its single-instance name, so the new copy does not hand over to us.
std::string exec_program(const std::filesystem::path& program);

}  // namespace corvane::shell
