// The argument records of the eleven commands, keys as the page sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/command.hpp"

namespace corvane {

struct OpenPathArgs {
  std::string path;
};
struct GetFolderSizeArgs {
  std::string path;
};
struct GetDisplayDeviceNameArgs {
  bool getDriverOnly = false;
};
struct SetRegistryValueArgs {
  std::string basePath;
  std::string keyName;
  Json value;
};
struct DeleteRegistryPathArgs {
  std::string basePath;
};
struct UnzipFileArgs {
  std::string filePath;
  std::string destination;
};
struct PingServerArgs {
  std::string ip;
};
struct ApplyPatchArgs {
  std::string mixFileSourcePath;
  std::string mixFileDestPath;
  std::string patchFilePath;
};
struct DownloadPackageArgs {
  std::string apiUrl;
  std::string name;
  std::string category;
  std::optional<std::string> subcategory;
  std::optional<std::string> version;
  std::string bearertoken;
  std::string destination;
  // The size the package details announced, when the page knows it: the
  // download is refused as soon as the answer would grow past it.
  std::optional<std::uint64_t> expectedSize;
};
struct GetFileChecksumArgs {
  std::string filePath;
};

}  // namespace corvane
