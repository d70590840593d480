// Rebuilding a MIX archive from a source archive and a patch archive.
#pragma once

#include <string>
#include <vector>

#include "crvmixer/bytes.hpp"
#include "crvmixer/mix_archive.hpp"
#include "crvmixer/result.hpp"

namespace corvane::crvmixer {

// Removes every entry whose name equals one of `names` byte for byte; the
// others keep their order.
void remove_listed_entries(std::vector<MixEntry>& entries, const std::vector<std::string>& names);

// Reads both archives, applies the patch's manifest and writes the rebuilt
// archive to `destination`, which is replaced only once the new archive is
// complete. Internal failures (an entry the format cannot hold) are thrown.
Result<void> apply_mix_patch(ByteBlock source, ByteBlock patch, const std::string& destination);

}  // namespace corvane::crvmixer
