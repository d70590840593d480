#include "wine/embedded_helper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "wine/helper_protocol.hpp"
#include "wine/wine_world.hpp"
#include "os/private_folder.hpp"
#include "os/system_error.hpp"
#include "os/user_folders.hpp"

// The helper's bytes, placed by the object that cmake/EmbeddedHelper.cmake
// generates for a program that carries it. Weak, so that the test programs,
// which carry none, still link and see null here.
extern "C" {
extern const std::uint8_t corvane_win32_helper_begin[] __attribute__((weak));
extern const std::uint8_t corvane_win32_helper_end[] __attribute__((weak));
}

namespace corvane::wine {

namespace {

// Closes a descriptor when it goes.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

bool writable_by_others(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Made 0700 whatever the umask (ours made wider by an earlier umask is
// narrowed first), then checked with every folder on the way to it. A link
// (a data folder the user moved to another disk) is followed and judged by
// where it leads. Answers the folder's path with its links resolved.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& folder,
                                                  const std::string& refused_prefix) {
  if (auto made = os::make_private_folder(folder); !made)
    return std::unexpected("the folder " + folder.string() + " cannot be created: " + made.error());
  auto checked = os::check_folder_chain(folder);
  if (!checked) return std::unexpected(refused_prefix + checked.error());
  return checked;
}

// True when the file is ours, only we may write it, and it holds exactly
// the helper's bytes. A link is never followed.
bool holds_helper(const std::filesystem::path& file, const CarriedHelper& helper) {
  Descriptor in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return false;
  struct stat info {};
  if (::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || writable_by_others(info))
    return false;
  if (static_cast<std::uint64_t>(info.st_size) != helper.bytes.size()) return false;
  std::vector<std::uint8_t> content(helper.bytes.size());
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(in.fd, content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return sha256_of(content) == helper.sha256;
}

// Temp file in the same folder, then rename: Wine never sees half a helper,
// and two threads writing at once each put a whole one in place.
Result<void> write_helper(const std::filesystem::path& file, const CarriedHelper& helper) {
  const std::string reason_prefix = "the launcher's Win32 helper cannot be written to " + file.string() + ": ";
  std::string staging = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  Descriptor out(::mkostemp(staging.data(), O_CLOEXEC));
  if (out.fd < 0) return std::unexpected(reason_prefix + os::last_system_error_text());
  auto abandon = [&](int errnum) {
    ::unlink(staging.c_str());
    return std::unexpected(reason_prefix + os::system_error_text(errnum));
  };
  std::size_t done = 0;
  while (done < helper.bytes.size()) {
    const ssize_t wrote = ::write(out.fd, helper.bytes.data() + done, helper.bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return abandon(errno);
    done += static_cast<std::size_t>(wrote);
  }
  if (::fchmod(out.fd, 0700) != 0 || ::fsync(out.fd) != 0) return abandon(errno);
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return abandon(errno);
  if (::rename(staging.c_str(), file.c_str()) != 0) return abandon(errno);
  return {};
}

}  // namespace

Sha256 sha256_of(std::span<const std::uint8_t> bytes) {
  Sha256 digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::optional<CarriedHelper> embedded_helper() {
  if (corvane_win32_helper_begin == nullptr || corvane_win32_helper_end == nullptr) return std::nullopt;
  static const CarriedHelper carried = [] {
    CarriedHelper helper;
    helper.bytes = {corvane_win32_helper_begin,
                    static_cast<std::size_t>(corvane_win32_helper_end - corvane_win32_helper_begin)};
    helper.sha256 = sha256_of(helper.bytes);
    return helper;
  }();
  return carried;
}

std::filesystem::path helper_folder(const std::filesystem::path& data_folder) { return data_folder / "win32"; }

Result<std::filesystem::path> provide_helper(const std::filesystem::path& folder, const CarriedHelper& helper) {
  // The launcher's data folder above is private too; one that others may
  // write would let them replace the helper's folder.
  // Wine opens the helper by its path later: no folder on that path may be
  // one that another user could rename or replace in between. Each folder is
  // checked, with those above it, before anything is made or written below it.
  const std::string refused = "the launcher's Win32 helper is not run from " + folder.string() + ": ";
  const auto data_folder = folder.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(data_folder.parent_path(), ec);
  if (auto above = os::check_folder_chain(data_folder.parent_path()); !above)
    return std::unexpected(refused + above.error());
  const auto data = make_private_folder(data_folder, refused);
  if (!data) return std::unexpected(data.error());
  const auto checked = make_private_folder(*data / folder.filename(), refused);
  if (!checked) return std::unexpected(checked.error());
  const auto file = *checked / helper_program_name;
  if (!holds_helper(file, helper)) {
    if (auto written = write_helper(file, helper); !written) return std::unexpected(written.error());
  }
  return file;
}

Result<std::string> usable_helper_path(const std::filesystem::path& data_folder) {
  if (const auto helper = embedded_helper()) {
    auto provided = provide_helper(helper_folder(data_folder), *helper);
    if (!provided) return std::unexpected(provided.error());
    return provided->string();
  }
  return default_helper_path();
}

}  // namespace corvane::wine
