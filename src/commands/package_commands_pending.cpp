// Placeholder bodies until the real ones land.
#include "commands/package_commands.hpp"

namespace corvane::commands {

namespace {
// The result carries only the error, so the same return value converts to every CommandResult type
// used below.
std::unexpected<CommandError> pending() { return std::unexpected(CommandError(not_available_text)); }
}  // namespace

// These bodies share their signatures with the real commands, so a program that links both gets
// duplicate definitions.
CommandResult<void> download_package(const AppHandle&, const DownloadPackageArgs&) { return pending(); }
CommandResult<std::vector<std::string>> unzip_file(const AppHandle&, const UnzipFileArgs&) { return pending(); }
CommandResult<std::string> get_file_checksum(const GetFileChecksumArgs&) { return pending(); }
CommandResult<std::uint64_t> ping_server(const PingServerArgs&) { return pending(); }
CommandResult<std::uint64_t> get_folder_size(const GetFolderSizeArgs&) { return pending(); }
CommandResult<void> open_path(const OpenPathArgs&) { return pending(); }

}  // namespace corvane::commands
