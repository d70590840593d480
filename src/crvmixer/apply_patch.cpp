#include "crvmixer/apply_patch.hpp"

#include <exception>

#include "crvmixer/apply_mix_patch.hpp"
#include "crvmixer/file_io.hpp"
#include "crvmixer/run_guarded.hpp"

namespace corvane::crvmixer {

CommandResult<void> apply_patch(const ApplyPatchArgs& args) {
  // Both archives stay in their files: only the tables and the manifest are
  // read into memory, and the data blocks are copied file to file.
  auto source = open_file_block(args.mixFileSourcePath);
  if (!source) return std::unexpected(source.error());
  auto patch = open_file_block(args.patchFilePath);
  if (!patch) return std::unexpected(patch.error());

  return run_guarded([&]() -> CommandResult<void> {
    auto applied = apply_mix_patch(std::move(*source), std::move(*patch), args.mixFileDestPath);
    if (!applied) return std::unexpected(applied.error());
    return {};
  });
}

}  // namespace corvane::crvmixer
