/*
 * Splits the writing of a MIX archive into planning and output. plan_mix checks the entries, sorts
 * them by id and fixes the offsets before a byte is written; emit_mix then walks the plan and
 * feeds the sink in file order, so the sink never has to seek. The layout points into the caller's
 * entries, which must stay alive and unmoved at least until emit_mix returns. Limits are enforced
 * by exceptions while planning, and emit_mix relies on them without checking again.
 */
#include "crvmixer/mix_layout.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "crvmixer/entry_id.hpp"

namespace corvane::crvmixer {
namespace {

// The four-byte signature, the two table offsets and four zero bytes, as emit_mix writes them.
constexpr std::uint64_t header_size = 16;
constexpr std::uint64_t max_name_bytes = 254;  // the length byte also counts the closing NUL
constexpr std::uint64_t u32_limit = 0x1'0000'0000;
constexpr std::uint64_t table_limit = 0x8000'0000;  // table offsets are read back as signed numbers

// Rounds up to a multiple of 8: 21 becomes 24, while 24 stays 24.
std::uint64_t align8(std::uint64_t value) { return (value + 7) & ~std::uint64_t{7}; }

std::array<std::uint8_t, 4> little_endian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

void put_u32(MixSink& sink, std::uint32_t value) {
  const auto bytes = little_endian(value);
  // The array dies when this function returns, so a sink has to write or copy such small pieces
  // within put.
  sink.put(bytes);
}

}  // namespace

MixLayout plan_mix(const std::vector<MixEntry>& entries) {
  MixLayout layout;
  layout.entries.reserve(entries.size());
  for (const MixEntry& entry : entries) {
    if (!entry.data) throw std::runtime_error("File " + entry.name + " has no data!");
    if (entry.name.size() > max_name_bytes)
      throw std::runtime_error("File name is " + std::to_string(entry.name.size()) +
                               " bytes long, but a MIX archive holds at most 254: " + entry.name);
    layout.entries.push_back(PlacedEntry{&entry, entry_crc_key(entry), 0, 0});
  }
  // Sorting comes before the offsets are assigned, so blocks and both tables share the id order.
  // Entries with equal ids keep their input order, which makes the output repeatable.
  std::stable_sort(layout.entries.begin(), layout.entries.end(),
                   [](const PlacedEntry& a, const PlacedEntry& b) { return a.id < b.id; });

  std::uint64_t position = header_size;
  // Starts with the count field; each name then adds its length byte and closing NUL.
  std::uint64_t names_bytes = 4;
  for (PlacedEntry& placed : layout.entries) {
    const std::uint64_t size = placed.entry->data->size();
    if (size >= u32_limit)
      throw std::runtime_error("File " + placed.entry->name + " is " + std::to_string(size) +
                               " bytes long, but a MIX archive holds blocks of at most 4294967295 bytes");
    // Checked before the cast below, which would otherwise silently cut the offset to 32 bits.
    if (position >= u32_limit)
      throw std::runtime_error("File " + placed.entry->name +
                               " would start beyond 4 GiB, past what a MIX archive can address");
    placed.offset = static_cast<std::uint32_t>(position);
    placed.size = static_cast<std::uint32_t>(size);
    position = align8(position + size);
    names_bytes += 2 + placed.entry->name.size();
  }

  const std::uint64_t index_offset = position;
  // A count and twelve bytes per entry. Blocks of 5 and 8 bytes start at 16 and 24, so the index
  // lies at 32 and the names at 32 + 4 + 24 = 60.
  const std::uint64_t names_offset = index_offset + 4 + 12 * std::uint64_t{layout.entries.size()};
  // Testing the later table covers the index as well, and also keeps the entry count within 32
  // bits.
  if (names_offset >= table_limit)
    throw std::runtime_error("The archive's tables would start at " + std::to_string(index_offset) +
                             " bytes, beyond the 2 GiB that a MIX archive can address");
  layout.index_offset = static_cast<std::uint32_t>(index_offset);
  layout.names_offset = static_cast<std::uint32_t>(names_offset);
  layout.total_size = names_offset + names_bytes;
  return layout;
}

void MixSink::put_block(const ByteBlock& block) {
  if (block.in_memory()) {
    put(block.span());
    return;
  }
  constexpr std::size_t piece_size = 1 << 20;
  // One buffer of at most 1 MiB is reused for the whole block, so a sink using this default must
  // be done with the bytes when put returns.
  Bytes piece(std::min<std::size_t>(block.size(), piece_size));
  for (std::size_t done = 0; done < block.size();) {
    const std::size_t size = std::min(piece.size(), block.size() - done);
    if (auto read = block.file()->read_at(block.file_offset() + done, piece.data(), size); !read)
      throw std::runtime_error(read.error());
    put({piece.data(), size});
    done += size;
  }
}

void emit_mix(const MixLayout& layout, bool is_mix2, MixSink& sink) {
  static constexpr std::uint8_t mix1[] = {'M', 'I', 'X', '1'};
  static constexpr std::uint8_t mix2[] = {'M', 'I', 'X', '2'};
  sink.put(is_mix2 ? std::span<const std::uint8_t>(mix2) : std::span<const std::uint8_t>(mix1));
  put_u32(sink, layout.index_offset);
  put_u32(sink, layout.names_offset);
  sink.put_zeros(4);

  std::uint64_t position = header_size;
  for (const PlacedEntry& placed : layout.entries) {
    // Fills the alignment gap left by the previous block, at most 7 bytes. The offsets ascend, so
    // the unsigned difference cannot wrap.
    sink.put_zeros(placed.offset - position);
    sink.put_block(*placed.entry->data);
    position = std::uint64_t{placed.offset} + placed.size;
  }
  sink.put_zeros(layout.index_offset - position);

  const auto count = static_cast<std::uint32_t>(layout.entries.size());
  put_u32(sink, count);
  for (const PlacedEntry& placed : layout.entries) {
    put_u32(sink, placed.id);
    put_u32(sink, placed.offset);
    put_u32(sink, placed.size);
  }

  // The count is repeated and the order is the same as in the index, so the nth name belongs to
  // the nth index row.
  put_u32(sink, count);
  for (const PlacedEntry& placed : layout.entries) {
    const std::string& name = placed.entry->name;
    // The length includes the closing NUL; plan_mix's limit of 254 keeps the sum within one byte.
    const std::uint8_t length = static_cast<std::uint8_t>(name.size() + 1);
    sink.put({&length, 1});
    sink.put({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    static constexpr std::uint8_t nul = 0;
    sink.put({&nul, 1});
  }
}

}  // namespace corvane::crvmixer
