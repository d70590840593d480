#include "crvmixer/apply_patch.hpp"

#include <exception>

#include "crvmixer/apply_mix_patch.hpp"
#include "crvmixer/file_io.hpp"
#include "crvmixer/run_guarded.hpp"

namespace corvane::crvmixer {

CommandResult<void> apply_patch(const ApplyPatchArgs& args) {
  auto source = read_file_bytes(args.mixFileSourcePath);
  if (!source) return std::unexpected(source.error());
  auto patch = read_file_bytes(args.patchFilePath);
  if (!patch) return std::unexpected(patch.error());

  return run_guarded([&]() -> CommandResult<void> {
    auto applied = apply_mix_patch(std::move(*source), std::move(*patch), args.mixFileDestPath);
    if (!applied) return std::unexpected(applied.error());
    return {};
  });
}

}  // namespace corvane::crvmixer
