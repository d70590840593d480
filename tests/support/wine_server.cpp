/*
 * Works out a prefix's server folder from its device and inode, and uses that to clear up after
 * stopping the server. The folder is removed only when waiting for the server's end succeeded.
 */
#include "support/wine_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <system_error>

#include "os/process.hpp"

namespace corvane::test {

std::filesystem::path wine_server_folder(const std::filesystem::path& prefix) {
  struct stat info {};
  if (::stat(prefix.c_str(), &info) != 0) return {};
  std::ostringstream name;
  // Both numbers are in hexadecimal: device 2051 and inode 255 give "server-803-ff".
  name << "server-" << std::hex << info.st_dev << "-" << info.st_ino;
  return std::filesystem::path("/run/user") / std::to_string(::getuid()) / "wine" / name.str();
}

void end_wine_server(const std::filesystem::path& prefix) {
  // Taken first, while the prefix can still be looked up; an empty result later skips the removal.
  const auto folder = wine_server_folder(prefix);
  os::ProcessOptions options;
  options.extra_env = {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all"};
  options.output = os::ChildOutput::discard;
  (void)os::run_process("wineserver", {"-k"}, options);
  const auto waited = os::run_process("wineserver", {"-w"}, options);
  // Only once the server has ended: a running one still holds its socket there.
  if (folder.empty() || !waited || !waited->succeeded()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace corvane::test
