// Entry ids: the CRC-32 of an entry's upper-cased name, with one fixed id for
// the patch manifest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crvmixer/mix_archive.hpp"

namespace corvane::crvmixer {

inline constexpr std::string_view manifest_entry_name = ".corvane.patch";
inline constexpr std::string_view legacy_manifest_entry_name = ".kfppatch";
inline constexpr std::uint32_t manifest_entry_id = 0xe6fe46b8;

std::uint32_t name_crc(std::string_view name);
// The id as 8 lowercase hexadecimal digits.
std::string name_crc_hex(std::string_view name);
std::string crc_hex(std::uint32_t id);
std::uint32_t entry_crc_key(const MixEntry& entry);

}  // namespace corvane::crvmixer
