/*
 * Rebuilds an archive as a list of entries in memory, then writes it out. Both archives are
 * parsed, the patch's manifest entry is loaded and decoded, and its removals run before its
 * updates, which take whole entries from the patch. The layout is planned from the finished list
 * before replace_file is called, so a failure up to then leaves the destination alone.
 */
#include "crvmixer/apply_mix_patch.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "crvmixer/entry_id.hpp"
#include "crvmixer/file_io.hpp"
#include "crvmixer/mix_layout.hpp"
#include "crvmixer/patch_info.hpp"
#include "crvmixer/unicode_case.hpp"
#include "crvmixer/utf8_check.hpp"

namespace corvane::crvmixer {
namespace {

// The first match in entry order wins, whichever of the two names it has; letter case is ignored.
// The pointer is into `entries`, and is null when neither name occurs.
const MixEntry* find_manifest(const std::vector<MixEntry>& entries) {
  for (const MixEntry& entry : entries) {
    const std::string lower = to_lower_full(entry.name);
    if (lower == manifest_entry_name || lower == legacy_manifest_entry_name) return &entry;
  }
  return nullptr;
}

// Name -> position of the first entry of that name; the keys point into `entries`.
std::unordered_map<std::string_view, std::size_t> first_positions(const std::vector<MixEntry>& entries) {
  std::unordered_map<std::string_view, std::size_t> positions;
  positions.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) positions.try_emplace(entries[i].name, i);
  return positions;
}

}  // namespace

void remove_listed_entries(std::vector<MixEntry>& entries, const std::vector<std::string>& names) {
  const std::unordered_set<std::string_view> listed(names.begin(), names.end());
  std::erase_if(entries, [&](const MixEntry& entry) { return listed.contains(entry.name); });
}

Result<void> apply_mix_patch(ByteBlock source, ByteBlock patch, const std::string& destination) {
  auto source_archive = read_mix(std::move(source), false, false);
  if (!source_archive) return Failure{source_archive.error()};
  std::vector<MixEntry> working = std::move(source_archive->entries);
  const bool is_mix2 = source_archive->is_mix2;

  auto patch_archive = read_mix(std::move(patch), false, false);
  if (!patch_archive) return Failure{patch_archive.error()};
  const std::vector<MixEntry>& patch_entries = patch_archive->entries;

  const MixEntry* manifest = find_manifest(patch_entries);
  if (!manifest || !manifest->data) return Failure{"Invalid PATCH file"};
  // The manifest may still be in its file, where span() would throw, so it is loaded first.
  auto manifest_block = manifest->data->load();
  if (!manifest_block) return Failure{manifest_block.error()};
  const auto manifest_bytes = manifest_block->span();
  if (auto bad = utf8_error(manifest_bytes)) return Failure{*bad};
  auto info = deserialize_patch_info(
      std::string_view(reinterpret_cast<const char*>(manifest_bytes.data()), manifest_bytes.size()));
  if (!info) return Failure{info.error()};

  // Removal goes first, so a name in both lists ends up as the patch's entry, appended at the end.
  if (!info->removedFiles.empty()) remove_listed_entries(working, info->removedFiles);

  const auto patch_positions = first_positions(patch_entries);
  // Owning keys: appending may move the working entries and their names.
  std::unordered_map<std::string, std::size_t> working_positions;
  // Built after the removals, which shift positions. With duplicate names only the first is
  // recorded, so an update leaves the later ones as they are.
  for (std::size_t i = 0; i < working.size(); ++i) working_positions.try_emplace(working[i].name, i);
  for (const std::string& name : info->updatedFiles) {
    const auto in_patch = patch_positions.find(name);
    if (in_patch == patch_positions.end()) return Failure{"PATCH does not contain file to update: " + name};
    const MixEntry& replacement = patch_entries[in_patch->second];
    if (const auto in_working = working_positions.find(name); in_working != working_positions.end()) {
      working[in_working->second] = replacement;
    } else {
      // With three entries left, a new name gets position 3; recording it makes a repeat in the
      // list overwrite that entry instead of appending a second.
      working_positions.try_emplace(name, working.size());
      working.push_back(replacement);
    }
  }

  // Everything the format could refuse is found here, before the file is touched.
  const MixLayout layout = plan_mix(working);
  return replace_file(destination, [&](int fd) -> Result<void> {
    FileSink sink(fd);
    emit_mix(layout, is_mix2, sink);
    return sink.finish();
  });
}

}  // namespace corvane::crvmixer
