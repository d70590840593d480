// unzip_file: 7-Zip extracts, its log names the items, and each item inside
// the destination gets the present time as its modification time.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "commands/extraction_log.hpp"
#include "commands/package_commands.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/error_texts.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"

namespace corvane::commands {

namespace {

constexpr std::string_view seven_zip_resource = "binaries/7zip/7zz";

// 7-Zip confines "../x" or "/x" to the output folder but still prints the
// name as stored, so such an item is never stamped by its printed path.
bool stays_inside(std::string_view item) {
  if (item.empty() || item.front() == '/') return false;
  std::size_t start = 0;
  while (start <= item.size()) {
    std::size_t end = item.find('/', start);
    if (end == std::string_view::npos) end = item.size();
    if (item.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Sets the modification time of each item to now. The folder part is
// resolved beneath the destination without following any link, and the item
// itself is not followed either, so nothing outside can be touched. Failures
// are ignored: the extracted files are there whether or not a time is set.
class Stamper {
 public:
  explicit Stamper(int destination_fd) : destination_fd_(destination_fd) {}

  void stamp(std::string_view item) {
    while (item.size() > 1 && item.back() == '/') item.remove_suffix(1);
    if (!stays_inside(item)) return;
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
  std::optional<platform::FileDescriptor> open_folder_;
};

std::expected<std::string, std::string> absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));
  return here.string() + "/" + path;
}

}  // namespace

CommandResult<std::vector<std::string>> unzip_file(const AppHandle& app, const UnzipFileArgs& args) {
  const std::string& destination = args.destination;
  if (platform::holds_nul(destination)) return std::unexpected(std::string(platform::nul_in_path_text));
  struct stat info {};
  if (::stat(destination.c_str(), &info) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec) return std::unexpected(platform::system_error_text(ec));
  }

  if (app.resource_dir.empty()) return std::unexpected(std::string("unknown path"));
  std::string seven_zip = app.resource_dir.string();
  if (!seven_zip.ends_with('/')) seven_zip += '/';
  seven_zip += seven_zip_resource;

  auto archive = absolute(args.filePath);
  if (!archive) return std::unexpected("Failed to execute 7zip: " + archive.error());
  // 7-Zip runs inside the destination and extracts to "." so that no
  // character of the destination is read as a wildcard or switch; -spd keeps
  // the archive name literal and "--" ends the switches before it.
  platform::ProcessOptions options;
  options.working_dir = destination;
  options.extra_env = {"LC_ALL=C.UTF-8"};
  auto run = platform::run_process(seven_zip, {"x", "-o.", "-y", "-ba", "-bb1", "-spd", "--", *archive}, options);
  if (!run) return std::unexpected("Failed to execute 7zip: " + run.error());
  if (!run->succeeded()) return std::unexpected(std::string("Error during unzip operation"));

  std::vector<std::string> items = collect_extracted_paths(run->standard_output);
  if (!items.empty()) {
    platform::FileDescriptor destination_fd(::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (destination_fd.get() >= 0) {
      Stamper stamper(destination_fd.get());
      for (const auto& item : items) stamper.stamp(item);
    }
  }

  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(last_path_component(item));
  return names;
}

}  // namespace corvane::commands
