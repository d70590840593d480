// Builds archive bytes field by field, independently of the library's writer,
// so that reader tests do not take the writer's word for the layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crvmixer/bytes.hpp"
#include "crvmixer/entry_id.hpp"

namespace corvane::test {

struct RawEntry {
  std::string stored_name;  // the bytes after the length byte, NULs included
  std::string data;
  std::optional<std::uint32_t> id;      // default: the id of the stripped name
  std::optional<std::uint32_t> offset;  // default: where the data was placed
  std::optional<std::uint32_t> size;    // default: the data's length
  std::optional<std::uint8_t> length;   // default: stored_name's length
};

struct RawArchive {
  std::string magic = "MIX1";
  std::vector<RawEntry> entries;
  std::optional<std::int32_t> index_offset;
  std::optional<std::int32_t> names_offset;
  std::optional<std::int32_t> index_count;
  std::optional<std::int32_t> names_count;
};

inline void put_u32(crvmixer::Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::string stripped(const std::string& name) {
  const auto first = name.find_first_not_of('\0');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of('\0') - first + 1);
}

// Header, data blocks back to back from 16, index table, names table.
inline crvmixer::Bytes build(const RawArchive& archive) {
  crvmixer::Bytes out(archive.magic.begin(), archive.magic.end());
  out.resize(16, 0);
  std::vector<std::uint32_t> placed;
  for (const RawEntry& entry : archive.entries) {
    placed.push_back(static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), entry.data.begin(), entry.data.end());
  }
  const auto index_at = static_cast<std::uint32_t>(out.size());
  const auto count = static_cast<std::uint32_t>(archive.entries.size());
  put_u32(out, archive.index_count ? static_cast<std::uint32_t>(*archive.index_count) : count);
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const RawEntry& entry = archive.entries[i];
    put_u32(out, entry.id ? *entry.id : crvmixer::name_crc(stripped(entry.stored_name)));
    put_u32(out, entry.offset ? *entry.offset : placed[i]);
    put_u32(out, entry.size ? *entry.size : static_cast<std::uint32_t>(entry.data.size()));
  }
  const auto names_at = static_cast<std::uint32_t>(out.size());
  put_u32(out, archive.names_count ? static_cast<std::uint32_t>(*archive.names_count) : count);
  for (const RawEntry& entry : archive.entries) {
    out.push_back(entry.length ? *entry.length : static_cast<std::uint8_t>(entry.stored_name.size()));
    out.insert(out.end(), entry.stored_name.begin(), entry.stored_name.end());
  }
  if (out.size() >= 12) {
    crvmixer::Bytes header;
    put_u32(header, archive.index_offset ? static_cast<std::uint32_t>(*archive.index_offset) : index_at);
    put_u32(header, archive.names_offset ? static_cast<std::uint32_t>(*archive.names_offset) : names_at);
    std::copy(header.begin(), header.end(), out.begin() + 4);
  }
  return out;
}

inline crvmixer::Bytes bytes_of(std::string_view text) { return crvmixer::Bytes(text.begin(), text.end()); }

inline std::string hex(const crvmixer::ByteBlock& bytes, std::size_t length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[bytes.data()[i] >> 4];
    out += digits[bytes.data()[i] & 0xf];
  }
  return out;
}

}  // namespace corvane::test
