/*
 * Finds, downloads and installs a newer build of the launcher. Settings come from compiled-in
 * values or a configuration section; check_for_update asks the end points in order and turns the
 * first usable release description into an offer. download_and_install takes that offer, collects
 * the program in memory, verifies its signature and hands the bytes to replace_program_file, which
 * swaps the file through a temporary one beside it. exec_program then starts the new file in place
 * of this process. The version comparison guards both the check and the installation.
 */
#include "shell/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "corvane/build_config.hpp"
#include "platform/system_error.hpp"
#include "shell/minisign.hpp"
#include "lib/semver.hpp"
#include "shell/updater_http.hpp"

namespace corvane::shell {
using nlohmann::json;

namespace {

constexpr std::string_view feed_path = "/apis/launcher/1/get-launcher-versions";

struct Release {
  SemVer version;
  std::string version_text;
  json description;
};

// A release description is usable when it names a semantic version and says
// where to find the program: per target, or one address for every target.
std::optional<Release> usable_release(const std::string& body) {
  // With exceptions turned off, text that is not JSON parses to a discarded value, which fails the
  // object test below like any other unusable answer.
  json description = json::parse(body, nullptr, false);
  if (!description.is_object() || !description.contains("version") || !description["version"].is_string())
    return std::nullopt;
  auto text = description["version"].get<std::string>();
  auto version = parse_semver(text);
  if (!version) return std::nullopt;
  // This asks just whether "platforms" is an object, not whether it lists our target. A release
  // without our target therefore passes here and becomes an error in offer_for_target.
  bool per_target = description.contains("platforms") && description["platforms"].is_object();
  bool flat = description.contains("url") && description["url"].is_string() && description.contains("signature") &&
              description["signature"].is_string();
  if (!per_target && !flat) return std::nullopt;
  return Release{*version, text, std::move(description)};
}

// A value of another type counts as missing, since get<std::string>() would throw on it. An
// `object` that is no JSON object gives nothing too.
std::optional<std::string> optional_text(const json& object, const char* key) {
  if (object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return std::nullopt;
}

std::expected<UpdateOffer, std::string> offer_for_target(const Release& release, const UpdaterSettings& settings) {
  const json& description = release.description;
  // Points into the release's own JSON, so `release` must outlive it. It starts at the top level,
  // which serves as the entry when the target is not listed but one address for every target is
  // given.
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
  // A listed target with an incomplete entry fails here; it does not fall back to the top-level
  // address. Date and notes are read from the top level in either case.
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || !signature)
    return std::unexpected("the release " + release.version_text + " has no program for the target " + settings.target);
  return UpdateOffer{release.version_text, settings.current_version, optional_text(description, "pub_date"),
                     optional_text(description, "notes"), *url, *signature};
}

// Text that is not a semantic version on either side counts as not newer, and so do equal
// versions. 1.10.0 is newer than 1.9.0, which a plain text comparison would deny.
bool is_newer(std::string_view offered, std::string_view current) {
  auto a = parse_semver(offered);
  auto b = parse_semver(current);
  return a && b && compare_precedence(*a, *b) > 0;
}

}  // namespace

namespace {
void trust_local_service(UpdaterSettings& settings) {
  // Only the build that talks to the bundled local community service may
  // trust that service's certificate; a release build uses the system's store.
  if constexpr (build::local_service) {
    if (const char* file = std::getenv("CORVANE_LOCAL_SERVICE_CERT"); file && *file) settings.ca_file = file;
  }
}
}  // namespace

UpdaterSettings compiled_updater_settings() {
  UpdaterSettings settings;
  // The order matters: the mirror is asked when the first host gives no usable answer.
  for (const char* host : {build::launcher_api_host, build::launcher_api_mirror_host})
    settings.endpoints.push_back("https://" + std::string(host) + std::string(feed_path));
  settings.public_key_base64 = build::updater_pubkey;
  settings.current_version = std::string(launcher_version);
  settings.target = std::string(update_target);
  trust_local_service(settings);
  return settings;
}

// One bad end point refuses the whole section rather than being skipped. An empty list passes, and
// check_for_update then fails because it has nobody to ask.
std::expected<UpdaterSettings, std::string> updater_settings_from(const json& section, std::string_view version) {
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
  // An unreadable version would make is_newer false for every offer, and updates would silently
  // stop, so it is refused up front.
  if (!parse_semver(version)) return std::unexpected("the program version is not a semantic version: " + std::string(version));
  settings.public_key_base64 = section["pubkey"].get<std::string>();
  settings.current_version = std::string(version);
  settings.target = std::string(update_target);
  trust_local_service(settings);
  return settings;
}

std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                        std::chrono::milliseconds timeout) {
  for (const auto& endpoint : settings.endpoints) {
    if (!endpoint.starts_with("https://")) continue;  // only HTTPS end points are accepted
    HttpsOptions options;
    // The timeout holds per end point: with two of them and 8000 ms, the check can block for about
    // 16 seconds.
    options.total_timeout = timeout;
    options.ca_file = settings.ca_file;
    options.accept = "application/json";
    auto response = https_get(endpoint, options);
    if (!response) continue;
    // A 204 is a valid "no update" and ends the check, while failed requests and other unusable
    // answers move on to the next end point.
    if (response->head.status == 204) return std::nullopt;
    if (response->head.status < 200 || response->head.status > 299) continue;
    auto release = usable_release(response->body);
    if (!release) continue;
    // The first usable description decides. A later end point is not asked, even if it might offer
    // something newer.
    if (!is_newer(release->version_text, settings.current_version)) return std::nullopt;
    auto offer = offer_for_target(*release, settings);
    if (!offer) return std::unexpected(offer.error());
    return *offer;
  }
  return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
}

std::expected<std::filesystem::path, std::string> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                                      const std::filesystem::path& program,
                                                      const DownloadEventSink& on_event) {
  // Checked again here: an old, validly signed build must never come back.
  if (!is_newer(offer.version, settings.current_version))
    return std::unexpected("refusing to install version " + offer.version + ": it is not newer than " +
                           settings.current_version);
  if (!offer.url.starts_with("https://"))
    return std::unexpected("refusing to download the update from a non-HTTPS address: " + offer.url);

  std::string bytes;
  // Both handlers fill this before they return false. https_stream reports such a stop as a
  // success, so this text is what marks the download as refused.
  std::optional<std::string> refusal;
  // No total timeout is set, as a large download on a slow line may take long; the default stall
  // rule still ends a transfer that stops moving.
  HttpsOptions options;
  options.ca_file = settings.ca_file;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refusal = "Download request failed with status: " + std::to_string(head.status) +
                (head.reason.empty() ? "" : " " + head.reason);
      return false;
    }
    json data = json::object();
    // The announced length is passed on for display. The size limit below counts the bytes that
    // really arrive, so it also holds when no length is given.
    if (head.content_length) data["contentLength"] = *head.content_length;
    on_event({{"event", "Started"}, {"data", data}});
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (bytes.size() + chunk.size() > settings.max_download) {
      refusal = "the update is larger than " + std::to_string(settings.max_download) + " bytes";
      return false;
    }
    bytes.append(chunk);
    on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  };
  auto outcome = https_stream(offer.url, options, handlers);
  if (!outcome) return std::unexpected(outcome.error());
  if (refusal) return std::unexpected(*refusal);
  // "Finished" means that the download is complete. The signature check and the replacement come
  // after it and can still fail.
  on_event({{"event", "Finished"}});

  // The bytes verified are the bytes written: they never leave memory in between.
  if (auto verified = verify_minisign(bytes, offer.signature, settings.public_key_base64); !verified)
    return std::unexpected(verified.error());
  return replace_program_file(program, bytes);
}

std::expected<std::filesystem::path, std::string> replace_program_file(const std::filesystem::path& program,
                                                                       std::string_view bytes) {
  auto failed = [](int errnum) { return std::unexpected("Failed to install update: " + platform::system_error_text(errnum)); };
  std::error_code ec;
  // Replace the file itself, not a link that leads to it.
  auto target = std::filesystem::canonical(program, ec);
  if (ec) return std::unexpected("Failed to install update: " + platform::system_error_text(ec));
  // The program file was already replaced or removed under us.
  if (target.filename().string().ends_with(" (deleted)"))
    return std::unexpected("Failed to install update: the program file " + target.string() + " no longer exists");
  // Read for the permission bits, which the new file takes over below.
  struct stat current{};
  if (::stat(target.c_str(), &current) != 0) return failed(errno);

  // The temporary file must be in the program's own folder, because rename cannot cross file
  // systems. mkstemp writes the final name into this string, which the later unlink and rename
  // rely on.
  std::string staging = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(staging.data());
  if (fd < 0) return failed(errno);
  // Takes the error number by value, so close and unlink cannot overwrite errno before it is
  // reported.
  auto abandon = [&](int errnum) {
    ::close(fd);
    ::unlink(staging.c_str());
    return failed(errnum);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked: if 4 of 10 go out, the next round starts at offset 4.
    // An interrupted call is repeated.
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
  // mkstemp creates the file readable and writable by its owner alone. The old mode is restored,
  // with owner read and execute added so that it can be started: 0755 stays 0755, 0644 becomes
  // 0744.
  if (::fchmod(fd, (current.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0) return abandon(errno);
  // The contents must reach the disk before the rename, or a crash could leave the program's name
  // on an incomplete file.
  if (::fsync(fd) != 0) return abandon(errno);
  // close can report a late write error. `abandon` is not used from here on, since it would close
  // the descriptor a second time.
  if (::close(fd) != 0) {
    int errnum = errno;
    ::unlink(staging.c_str());
    return failed(errnum);
  }
  // Until this succeeds the old program is untouched. A running copy keeps its old file open and
  // goes on unharmed.
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    int errnum = errno;
    ::unlink(staging.c_str());
    return failed(errnum);
  }
  // Make the new directory entry durable before the old program goes away.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return target;
}

// execv does not return on success, so reaching the next statement means failure. The new program
// gets its own path as argv[0] and inherits this process's environment.
std::string exec_program(const std::filesystem::path& program) {
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return "Failed to start the updated launcher: " + platform::system_error_text(errno);
}

}  // namespace corvane::shell
