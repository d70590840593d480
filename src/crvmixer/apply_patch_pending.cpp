// Placeholder body until the real one lands.
#include "crvmixer/apply_patch.hpp"

namespace corvane::crvmixer {

CommandResult<void> apply_patch(const ApplyPatchArgs&) {
  return std::unexpected(CommandError(not_available_text));
}

}  // namespace corvane::crvmixer
