// Package and file commands: download, extraction, checksum, ping, folder size, open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/command_records.hpp"

namespace corvane::commands {

CommandResult<void> download_package(const AppHandle& app, const DownloadPackageArgs& args);
CommandResult<std::vector<std::string>> unzip_file(const AppHandle& app, const UnzipFileArgs& args);
CommandResult<std::string> get_file_checksum(const GetFileChecksumArgs& args);
CommandResult<std::uint64_t> ping_server(const PingServerArgs& args);
CommandResult<std::uint64_t> get_folder_size(const GetFolderSizeArgs& args);
CommandResult<void> open_path(const OpenPathArgs& args);

}  // namespace corvane::commands
