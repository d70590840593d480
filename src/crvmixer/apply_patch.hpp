// The apply_patch command: rebuild a MIX archive from a source archive and a patch archive.
#pragma once

#include "core/command_records.hpp"

namespace corvane::crvmixer {

CommandResult<void> apply_patch(const ApplyPatchArgs& args);

}  // namespace corvane::crvmixer
