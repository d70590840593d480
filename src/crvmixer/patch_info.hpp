// The manifest a patch archive carries: which entries to delete from the
// target archive and which to take from the patch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crvmixer/result.hpp"

namespace corvane::crvmixer {

struct PatchInfo {
  std::vector<std::string> removedFiles;
  std::vector<std::string> updatedFiles;
};

// Reads a manifest in object form ({"removedFiles": [...], "updatedFiles":
// [...]}, other members ignored) or array form ([[...], [...]]). A failure
// text reads "{message} at line {line} column {column}".
Result<PatchInfo> deserialize_patch_info(std::string_view text);

}  // namespace corvane::crvmixer
