// unzip_file: 7-Zip extracts into a fresh folder inside the destination, the
// extracted items are moved into place (names read as Windows reads them; a
// folder that is new to the destination moves whole),
// its log names the items, and each item gets the present time as its
// modification time.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "commands/extraction_log.hpp"
#include "core/result.hpp"
#include "commands/package_commands.hpp"
#include "os/error_texts.hpp"
#include "os/file_descriptor.hpp"
#include "os/leftovers.hpp"
#include "os/process.hpp"
#include "os/system_error.hpp"

namespace corvane::commands {

namespace {

namespace fs = std::filesystem;

// Debian's 7-Zip (package 7zip), looked up on PATH.
constexpr std::string_view seven_zip_program = "7zz";

constexpr std::string_view unzip_failed_text = "Error during unzip operation";

// Sets the modification time of each item to now. The folder part is
// resolved beneath the destination without following any link, and the item
// itself is not followed either, so nothing outside can be touched. Failures
// are ignored: the extracted files are there whether or not a time is set.
class Stamper {
 public:
  explicit Stamper(int destination_fd) : destination_fd_(destination_fd) {}

  void stamp(std::string_view item) {
    while (!item.empty() && item.back() == '/') item.remove_suffix(1);
    if (item.empty()) return;
    std::size_t slash = item.rfind('/');
    std::string base(slash == std::string_view::npos ? item : item.substr(slash + 1));
    int folder_fd = slash == std::string_view::npos ? destination_fd_ : folder(item.substr(0, slash));
    if (folder_fd < 0) return;
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::utimensat(folder_fd, base.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

 private:
  // 7-Zip lists the items of one folder together, so the last folder opened
  // is usually the next one needed.
  int folder(std::string_view parent) {
    if (open_folder_ && parent == open_folder_path_) return open_folder_->get();
    open_folder_.reset();
    open_folder_path_ = parent;
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, destination_fd_, open_folder_path_.c_str(), &how, sizeof how);
    if (fd < 0) return -1;
    open_folder_.emplace(static_cast<int>(fd));
    return open_folder_->get();
  }

  int destination_fd_;
  std::string open_folder_path_;
  std::optional<os::FileDescriptor> open_folder_;
};

// Stamps every item. A large archive's items are split into runs of
// neighbours (7-Zip lists a folder's items together) stamped side by side:
// one call per item is most of what extraction costs beyond 7-Zip itself.
void stamp_all(int destination_fd, const std::vector<std::string>& items) {
  constexpr std::size_t items_per_thread = 2048;
  const std::size_t threads =
      std::clamp<std::size_t>(items.size() / items_per_thread, 1, std::max(1u, std::thread::hardware_concurrency()));
  const std::size_t run = (items.size() + threads - 1) / threads;
  auto stamp_run = [&](std::size_t first) {
    Stamper stamper(destination_fd);
    for (std::size_t i = first; i < std::min(items.size(), first + run); ++i) stamper.stamp(items[i]);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t first = run; first < items.size(); first += run) helpers.emplace_back(stamp_run, first);
  stamp_run(0);
}

Result<std::string> absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec) return std::unexpected(os::system_error_text(ec));
  return here.string() + "/" + path;
}

// The folder 7-Zip extracts into: made inside the destination (so moving
// its items into place is a rename on the same file system) and removed
// with whatever is left in it when the call ends.
class StagingFolder {
 public:
  static Result<StagingFolder> make(const std::string& destination) {
    std::string pattern = destination;
    if (!pattern.ends_with('/')) pattern += '/';
    pattern += ".corvane-unpack-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(os::last_system_error_text());
    StagingFolder made(std::move(pattern));
    // Held while in use, so that another call's clean-up leaves it.
    made.held_ = ::open(made.path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made.held_ >= 0) (void)os::hold_as_in_use(made.held_);
    return made;
  }
  StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)), held_(std::exchange(other.held_, -1)) {
    other.path_.clear();
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (held_ >= 0) ::close(held_);
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  explicit StagingFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
  int held_ = -1;
};

// A staging folder that a killed run left in the destination holds a whole
// package, half extracted; it must never be taken for part of the game.
void remove_earlier_staging_folders(const std::string& destination) {
  os::remove_leftovers(destination, os::is_unpack_staging_name);
}

bool is_no_space(const os::ProcessResult& run) {
  for (const std::string* stream : {&run.standard_error, &run.standard_output})
    if (stream->find("No space left on device") != std::string::npos || stream->find("errno=28 ") != std::string::npos)
      return true;
  return false;
}

// Moves the extracted items from the staging folder to their places beneath
// the destination. Folders on the way are made as needed and are never
// followed through a link, so an archive that brings a link cannot have a
// later item written through it.
class Placer {
 public:
  explicit Placer(int destination_fd) : destination_fd_(destination_fd) {}

  // Moves a staged folder with everything in it by one rename, when its
  // name is a plain name and nothing of that name is in its place yet (the
  // kernel checks that as it renames). False when it has to be placed item
  // by item instead.
  bool move_whole_folder(const fs::path& staged, const std::string& relative) {
    std::vector<std::string> components = windows_path_components(relative);
    if (components.empty() || relative.find('\\') != std::string::npos) return false;
    auto parent = open_folder(components, components.size() - 1);
    if (!parent) return false;
    return ::renameat2(AT_FDCWD, staged.c_str(), *parent, components.back().c_str(), RENAME_NOREPLACE) == 0;
  }

  // `relative`: an item's path inside the staging folder.
  std::optional<std::string> place(const fs::path& staged, const std::string& relative, bool is_folder) {
    std::vector<std::string> components = windows_path_components(relative);
    if (components.empty()) return std::nullopt;
    // "Name\" is a folder to Windows, whatever the entry's attributes say.
    if (is_folder || relative.ends_with('\\')) {
      auto folder = open_folder(components, components.size());
      return folder ? std::nullopt : std::optional<std::string>(folder.error());
    }
    auto parent = open_folder(components, components.size() - 1);
    if (!parent) return parent.error();
    if (::renameat(AT_FDCWD, staged.c_str(), *parent, components.back().c_str()) != 0)
      return os::last_system_error_text();
    return std::nullopt;
  }

 private:
  // The folder made of the first `count` components, created where missing.
  Result<int> open_folder(const std::vector<std::string>& components, std::size_t count) {
    if (count == 0) return destination_fd_;
    std::string key;
    for (std::size_t i = 0; i < count; ++i) key += components[i] + '/';
    if (cached_ && key == cached_key_) return cached_->get();
    cached_.reset();
    os::FileDescriptor current;
    for (std::size_t i = 0; i < count; ++i) {
      const int at = i == 0 ? destination_fd_ : current.get();
      const char* name = components[i].c_str();
      if (::mkdirat(at, name, 0777) != 0 && errno != EEXIST) return std::unexpected(os::last_system_error_text());
      int next = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return std::unexpected(os::last_system_error_text());
      current.reset(next);
    }
    cached_key_ = std::move(key);
    cached_.emplace(::dup(current.get()));
    return cached_->get();
  }

  int destination_fd_;
  std::string cached_key_;
  std::optional<os::FileDescriptor> cached_;
};

// The staged folders (relative to the staging root) that hold, at any
// depth, a name with a backslash: those must be placed item by item, as the
// backslash is a folder separator to Windows.
std::unordered_set<std::string> folders_with_windows_names(const fs::path& root) {
  std::unordered_set<std::string> marked;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find('\\') == std::string::npos) continue;
    for (fs::path folder = it->path().lexically_relative(root).parent_path(); !folder.empty();
         folder = folder.parent_path())
      if (!marked.insert(folder.string()).second) break;
  }
  return marked;
}

}  // namespace

CommandResult<std::vector<std::string>> unzip_file(const AppHandle&, const UnzipFileArgs& args) {
  const std::string& destination = args.destination;
  if (os::holds_nul(destination)) return std::unexpected(std::string(os::nul_in_path_text));
  struct stat info {};
  if (::stat(destination.c_str(), &info) != 0) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return std::unexpected(os::system_error_text(ec));
  }

  remove_earlier_staging_folders(destination);

  auto archive = absolute(args.filePath);
  if (!archive) return std::unexpected("Failed to execute 7zip: " + archive.error());
  auto staging = StagingFolder::make(destination);
  if (!staging) return std::unexpected(std::string(unzip_failed_text) + ": " + staging.error());

  // 7-Zip runs inside the staging folder and extracts to "." so that no
  // character of the destination is read as a wildcard or switch; -spd keeps
  // the archive name literal and "--" ends the switches before it.
  os::ProcessOptions options;
  options.working_dir = staging->path();
  options.extra_env = {"LC_ALL=C.UTF-8"};
  options.ends_with_launcher = true;
  auto run = os::run_process(std::string(seven_zip_program), {"x", "-o.", "-y", "-ba", "-bb1", "-spd", "--", *archive},
                             options);
  if (!run) {
    if (run.error() == os::program_not_found_text)
      return std::unexpected(
          "Failed to execute 7zip: program not found (7zz is not on PATH; it comes with the 7zip package)");
    return std::unexpected("Failed to execute 7zip: " + run.error());
  }
  // A full disk: what this extraction wrote goes with the staging folder;
  // what earlier extractions left in the destination stays.
  if (!run->succeeded() && is_no_space(*run))
    return std::unexpected(std::string(unzip_failed_text) + ": No space left on device");

  os::FileDescriptor destination_fd(::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (destination_fd.get() < 0)
    return std::unexpected(std::string(unzip_failed_text) + ": " + os::last_system_error_text());

  // Everything 7-Zip wrote is moved into place, also after a failure part
  // way through (what it extracted stays, as when it extracts in place).
  std::optional<std::string> placing_failure;
  {
    Placer placer(destination_fd.get());
    std::error_code ec;
    const fs::path root(staging->path());
    const std::unordered_set<std::string> windows_named = folders_with_windows_names(root);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const bool is_folder = it->is_directory(ec) && !it->is_symlink(ec);
      const std::string relative = it->path().lexically_relative(root).string();
      // A new folder goes into place whole, which costs one rename instead
      // of one for each item in it.
      if (is_folder && !windows_named.contains(relative) && placer.move_whole_folder(it->path(), relative)) {
        it.disable_recursion_pending();
        continue;
      }
      auto failure = placer.place(it->path(), relative, is_folder);
      if (failure && !placing_failure) placing_failure = std::move(failure);
      // A file that could not be placed is left for the staging folder's removal.
    }
    if (ec && !placing_failure) placing_failure = os::system_error_text(ec);
  }
  if (!run->succeeded()) return std::unexpected(std::string(unzip_failed_text));
  if (placing_failure) {
    if (placing_failure->find("No space left on device") != std::string::npos)
      return std::unexpected(std::string(unzip_failed_text) + ": No space left on device");
    return std::unexpected(std::string(unzip_failed_text) + ": " + *placing_failure);
  }

  std::vector<std::string> items = collect_extracted_paths(run->standard_output);
  for (auto& item : items) item = windows_relative_item(item);
  stamp_all(destination_fd.get(), items);

  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(last_path_component(item));
  return names;
}

}  // namespace corvane::commands
