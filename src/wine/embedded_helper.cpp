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
#include "os/file_descriptor.hpp"
#include "os/private_folder.hpp"
#include "os/replace_file.hpp"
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
  os::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat info {};
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || writable_by_others(info))
    return false;
  if (static_cast<std::uint64_t>(info.st_size) != helper.bytes.size()) return false;
  std::vector<std::uint8_t> content(helper.bytes.size());
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(in.get(), content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return sha256_of(content) == helper.sha256;
}

// Replaced whole (os::FileReplacement): Wine never sees half a helper, and
// two threads writing at once each put a whole one in place. The helper must
// be a real file of ours, so a link found at its name is removed, never
// written through.
Result<void> write_helper(const std::filesystem::path& file, const CarriedHelper& helper) {
  const std::string reason_prefix = "the launcher's Win32 helper cannot be written to " + file.string() + ": ";
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::unlink(file.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(reason_prefix + os::last_system_error_text());
  os::FileReplacement replacement(file.string());
  int result = replacement.error();
  // Ours and private, whoever owned what it replaces.
  if (result == 0 &&
      (::fchown(replacement.fd(), ::geteuid(), ::getegid()) != 0 || ::fchmod(replacement.fd(), 0700) != 0))
    result = errno;
  if (result == 0) result = os::write_all(replacement.fd(), helper.bytes.data(), helper.bytes.size());
  if (result == 0) result = replacement.commit();
  if (result != 0) return std::unexpected(reason_prefix + os::write_failure_text(result));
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
