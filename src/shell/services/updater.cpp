#include "shell/services/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/result.hpp"
#include "corvane/build_config.hpp"
#include "os/leftovers.hpp"
#include "os/replace_file.hpp"
#include "os/system_error.hpp"
#include "shell/services/minisign.hpp"
#include "lib/semver.hpp"
#include "shell/services/updater_http.hpp"

namespace corvane::shell {
using nlohmann::json;

namespace {

struct Release {
  SemVer version;
  std::string version_text;
  json description;
};

// A release description is usable when it names a semantic version and says
// where to find the program: per target, or one address for every target.
std::optional<Release> usable_release(const std::string& body) {
  json description = json::parse(body, nullptr, false);
  if (!description.is_object() || !description.contains("version") || !description["version"].is_string())
    return std::nullopt;
  auto text = description["version"].get<std::string>();
  auto version = parse_semver(text);
  if (!version) return std::nullopt;
  bool per_target = description.contains("platforms") && description["platforms"].is_object();
  bool flat = description.contains("url") && description["url"].is_string() && description.contains("signature") &&
              description["signature"].is_string();
  if (!per_target && !flat) return std::nullopt;
  return Release{*version, text, std::move(description)};
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  if (object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return std::nullopt;
}

Result<UpdateOffer> offer_for_target(const Release& release, const UpdaterSettings& settings) {
  const json& description = release.description;
  const json* entry = &description;
  if (description.contains("platforms") && description["platforms"].is_object()) {
    const auto& platforms = description["platforms"];
    if (platforms.contains(settings.target)) {
      entry = &platforms[settings.target];
    } else if (!(description.contains("url") && description.contains("signature"))) {
      return std::unexpected("the release " + release.version_text + " has no program for the target " +
                             settings.target);
    }
  }
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || !signature)
    return std::unexpected("the release " + release.version_text + " has no program for the target " + settings.target);
  return UpdateOffer{release.version_text,
                     settings.current_version,
                     optional_text(description, "pub_date"),
                     optional_text(description, "notes"),
                     *url,
                     *signature};
}

bool is_newer(std::string_view offered, std::string_view current) {
  auto a = parse_semver(offered);
  auto b = parse_semver(current);
  return a && b && compare_precedence(*a, *b) > 0;
}

}  // namespace

namespace {
// Only the build that talks to the bundled local community service may
// trust that service's certificate or shorten the download's low-speed rule
// (so its tests need not wait a minute); a release build uses the system's
// store and the real numbers.
void apply_local_service_settings(UpdaterSettings& settings) {
  if constexpr (build::local_service) {
    if (const char* file = std::getenv("CORVANE_LOCAL_SERVICE_CERT"); file && *file) settings.ca_file = file;
    if (const char* seconds = std::getenv("CORVANE_UPDATE_LOW_SPEED_TIME"); seconds && *seconds) {
      char* end = nullptr;
      long value = std::strtol(seconds, &end, 10);
      if (end && *end == '\0' && value > 0) settings.low_speed.window = std::chrono::seconds(value);
    }
  }
}
}  // namespace

std::chrono::seconds download_time_limit(const UpdaterSettings& settings, std::optional<std::uint64_t> announced) {
  const std::uint64_t size = announced.value_or(settings.unannounced_size);
  const std::uint64_t rate = std::max<std::uint64_t>(settings.download_time_bytes_per_second, 1);
  return settings.download_time_base + std::chrono::seconds((size + rate - 1) / rate);
}

std::string signed_release_comment(std::string_view version) { return "corvane-launcher " + std::string(version); }

Result<UpdaterSettings> updater_settings_from(const json& section, std::string_view version) {
  UpdaterSettings settings;
  if (!section.is_object() || !section.contains("endpoints") || !section["endpoints"].is_array())
    return std::unexpected(std::string("the updater settings have no list of end points"));
  for (const auto& endpoint : section["endpoints"]) {
    if (!endpoint.is_string() || !endpoint.get<std::string>().starts_with("https://"))
      return std::unexpected("the updater accepts HTTPS end points only: " + endpoint.dump());
    settings.endpoints.push_back(endpoint.get<std::string>());
  }
  if (!section.contains("pubkey") || !section["pubkey"].is_string() || section["pubkey"].get<std::string>().empty())
    return std::unexpected(std::string("the updater settings have no public key"));
  if (!parse_semver(version))
    return std::unexpected("the program version is not a semantic version: " + std::string(version));
  settings.public_key_base64 = section["pubkey"].get<std::string>();
  settings.current_version = std::string(version);
  settings.target = std::string(update_target);
  apply_local_service_settings(settings);
  return settings;
}

Result<UpdaterSettings> updater_settings_for(const AppContext& context, const std::filesystem::path& program) {
  const json& plugins = context.configuration.plugins;
  const json section = plugins.is_object() && plugins.contains("updater") ? plugins["updater"] : json();
  auto settings = updater_settings_from(section, context.configuration.version);
  if (!settings) return settings;
  if (auto blocker = self_update_blocker(program)) settings->cannot_install = *blocker;
  return settings;
}

namespace {

constexpr std::string_view mkstemp_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Files that the probe, or an update staged by an earlier launcher, left
// beside the program when the launcher was killed in between: an update file
// can be as large as the program. (Updates are staged as replacement
// temporaries now, which os::FileReplacement clears away itself.)
void remove_update_leftovers(const std::filesystem::path& program) {
  const std::string base = "." + program.filename().string();
  const std::string staged = base + ".update-";
  const std::string probe = base + ".update-probe-";
  os::remove_leftovers(program.parent_path().string(), [&](std::string_view name) {
    return os::is_generated_name(name, staged, 6, mkstemp_alphabet, "") ||
           os::is_generated_name(name, probe, 6, mkstemp_alphabet, "") ||
           os::is_generated_name(name, probe, 6, mkstemp_alphabet, "-moved");
  });
}

}  // namespace

std::optional<std::string> self_update_blocker(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::canonical(program, ec);
  if (ec) return "the program file " + program.string() + " cannot be found: " + os::system_error_text(ec);
  const fs::path folder = target.parent_path();
  remove_update_leftovers(target);
  // What an install does: a new file in the program's folder, renamed there.
  std::string probe = (folder / ("." + target.filename().string() + ".update-probe-XXXXXX")).string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return "cannot create a file in " + folder.string() + ": " + os::system_error_text(errno);
  ::close(fd);
  const std::string moved = probe + "-moved";
  const int renamed = ::rename(probe.c_str(), moved.c_str());
  const int rename_error = errno;
  ::unlink(renamed == 0 ? moved.c_str() : probe.c_str());
  if (renamed != 0) return "cannot rename a file in " + folder.string() + ": " + os::system_error_text(rename_error);
  // In a sticky folder only the owner of the file or the folder may replace it.
  struct stat folder_info {
  }, file_info{};
  const uid_t user = ::geteuid();
  if (::stat(folder.c_str(), &folder_info) == 0 && ::stat(target.c_str(), &file_info) == 0 &&
      (folder_info.st_mode & S_ISVTX) && user != 0 && user != file_info.st_uid && user != folder_info.st_uid)
    return "cannot replace " + target.string() + ": only its owner may replace it in " + folder.string();
  return std::nullopt;
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings,
                                                    std::chrono::milliseconds timeout) {
  // What could not be installed is not offered.
  if (!settings.cannot_install.empty()) return std::nullopt;
  for (const auto& endpoint : settings.endpoints) {
    if (!endpoint.starts_with("https://")) continue;  // only HTTPS end points are accepted
    HttpsOptions options;
    options.total_timeout = timeout;
    options.ca_file = settings.ca_file;
    options.accept = "application/json";
    auto response = https_get(endpoint, options);
    if (!response) continue;
    if (response->head.status == 204) return std::nullopt;
    if (response->head.status < 200 || response->head.status > 299) continue;
    auto release = usable_release(response->body);
    if (!release) continue;
    if (!is_newer(release->version_text, settings.current_version)) return std::nullopt;
    auto offer = offer_for_target(*release, settings);
    if (!offer) return std::unexpected(offer.error());
    return *offer;
  }
  return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
}

namespace {

std::unexpected<std::string> install_failure(int errnum) {
  return std::unexpected("Failed to install update: " + os::system_error_text(errnum));
}

std::string too_large_text(const UpdaterSettings& settings) {
  return "the update is larger than " + std::to_string(settings.max_download) + " bytes";
}

// Verifies the signature over the staged file's bytes, mapped rather than
// read so that a large update is not copied into memory.
Result<std::string> verify_staged(int fd, std::uint64_t size, const UpdateOffer& offer,
                                  const UpdaterSettings& settings) {
  if (size == 0) return verify_minisign({}, offer.signature, settings.public_key_base64);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return install_failure(errno);
  auto verified = verify_minisign(std::string_view(static_cast<const char*>(mapped), size), offer.signature,
                                  settings.public_key_base64);
  ::munmap(mapped, size);
  return verified;
}

// Why this offer is not installed at all, before anything is fetched.
std::optional<std::string> install_refusal(const UpdaterSettings& settings, const UpdateOffer& offer) {
  if (!settings.cannot_install.empty()) return settings.cannot_install;
  // Checked again here: an old, validly signed build must never come back.
  if (!is_newer(offer.version, settings.current_version))
    return "refusing to install version " + offer.version + ": it is not newer than " + settings.current_version;
  if (!offer.url.starts_with("https://"))
    return "refusing to download the update from a non-HTTPS address: " + offer.url;
  return std::nullopt;
}

struct ProgramFile {
  std::filesystem::path path;
  mode_t mode = 0;
};

// The file an update replaces: the program file itself, not a link that
// leads to it.
Result<ProgramFile> program_file_to_replace(const std::filesystem::path& program) {
  std::error_code ec;
  const auto target = std::filesystem::canonical(program, ec);
  if (ec) return std::unexpected("Failed to install update: " + os::system_error_text(ec));
  // The program file was already replaced or removed under us.
  if (target.filename().string().ends_with(" (deleted)"))
    return std::unexpected("Failed to install update: the program file " + target.string() + " no longer exists");
  struct stat current {};
  if (::stat(target.c_str(), &current) != 0) return install_failure(errno);
  return ProgramFile{target, current.st_mode};
}

// Refuses a download from its head: a failed status, or a size larger than
// allowed when the server says how much is coming.
std::optional<std::string> head_refusal(const ResponseHead& head, const UpdaterSettings& settings) {
  if (head.status < 200 || head.status > 299)
    return "Download request failed with status: " + std::to_string(head.status) +
           (head.reason.empty() ? "" : " " + head.reason);
  if (head.content_length && *head.content_length > settings.max_download)
    return too_large_text(settings) + " (announced: " + std::to_string(*head.content_length) + " bytes)";
  return std::nullopt;
}

HttpsOptions update_download_options(const UpdaterSettings& settings) {
  HttpsOptions options;
  options.ca_file = settings.ca_file;
  options.low_speed_bytes_per_second = settings.low_speed.bytes_per_second;
  options.stall_limit = settings.low_speed.window;
  options.time_limit_for = [&settings](const ResponseHead& head) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(download_time_limit(settings, head.content_length));
  };
  return options;
}

// Downloads the offered program into the staged file, with the events the
// page shows; answers the number of bytes received.
Result<std::uint64_t> download_update(const UpdaterSettings& settings, const UpdateOffer& offer, int fd,
                                      const DownloadEventSink& on_event) {
  std::uint64_t received = 0;
  std::optional<std::string> refusal;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    refusal = head_refusal(head, settings);
    if (refusal) return false;
    json data = json::object();
    if (head.content_length) data["contentLength"] = *head.content_length;
    on_event({{"event", "Started"}, {"data", data}});
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (received + chunk.size() > settings.max_download) {
      refusal = too_large_text(settings);
      return false;
    }
    if (const int written = os::write_all(fd, chunk); written != 0) {
      refusal = "Failed to install update: " + os::write_failure_text(written);
      return false;
    }
    received += chunk.size();
    on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  };
  auto outcome = https_stream(offer.url, update_download_options(settings), handlers);
  if (!outcome) return std::unexpected(outcome.error());
  if (refusal) return std::unexpected(*refusal);
  on_event({{"event", "Finished"}});
  return received;
}

// The staged file must carry a valid signature whose trusted comment names
// the version the feed offers, or an old build's file and signature could
// be offered again under a newer number.
std::optional<std::string> signature_refusal(int staged, std::uint64_t size, const UpdateOffer& offer,
                                             const UpdaterSettings& settings) {
  auto comment = verify_staged(staged, size, offer, settings);
  if (!comment) return comment.error();
  if (*comment != signed_release_comment(offer.version))
    return "Signature verification failed: the signature is for \"" + *comment + "\", not for version " + offer.version;
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                                   const std::filesystem::path& program,
                                                   const DownloadEventSink& on_event) {
  if (auto refusal = install_refusal(settings, offer)) return std::unexpected(*refusal);
  auto target = program_file_to_replace(program);
  if (!target) return std::unexpected(target.error());
  // The update goes into a temporary beside the program (so the final rename
  // stays on one file system), which replaces the program only once its
  // signature holds, and is removed otherwise.
  remove_update_leftovers(target->path);
  os::FileReplacement staged(target->path.string());
  if (staged.error() != 0) return install_failure(staged.error());
  auto received = download_update(settings, offer, staged.fd(), on_event);
  if (!received) return std::unexpected(received.error());
  if (auto refusal = signature_refusal(staged.fd(), *received, offer, settings)) return std::unexpected(*refusal);
  if (::fchmod(staged.fd(), (target->mode & 07777) | S_IRUSR | S_IXUSR) != 0) return install_failure(errno);
  if (const int placed = staged.commit(); placed != 0) return install_failure(placed);
  return target->path;
}

std::string exec_program(const std::filesystem::path& program) {
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return "Failed to start the updated launcher: " + os::system_error_text(errno);
}

}  // namespace corvane::shell
