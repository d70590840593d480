// Reading MIX archives. Every count and offset comes from outside data, so all
// arithmetic is 64-bit and nothing is allocated on a count's word alone.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "crvmixer/entry_id.hpp"
#include "crvmixer/mix_archive.hpp"
#include "crvmixer/utf8_check.hpp"

namespace corvane::crvmixer {
namespace {

constexpr std::size_t file_window_size = 256 * 1024;

// Reads through a position. An archive left in its file is read through a
// window that moves forward with the reads: the tables are read in order, and
// the data blocks are only checked against the file's length, never fetched.
class Cursor {
 public:
  explicit Cursor(const ByteBlock& bytes) : bytes_(bytes), length_(static_cast<std::int64_t>(bytes.size())) {}

  std::int64_t position() const { return position_; }
  void seek(std::int64_t position) { position_ = position; }
  std::int64_t length() const { return length_; }

  // The `size` bytes at the cursor, which then moves behind them.
  Result<const std::uint8_t*> take(std::int64_t size) {
    if (auto fits = pass(size); !fits) return Failure{fits.error()};
    const std::int64_t at = position_ - size;
    if (bytes_.in_memory()) return bytes_.data() + at;
    return fetch(at, size);
  }

  // Moves behind the `size` bytes at the cursor once they are known to lie
  // within the data.
  Result<void> pass(std::int64_t size) {
    if (position_ < 0 || position_ > length_ || size > length_ - position_) {
      const std::int64_t left = (position_ < 0 || position_ >= length_) ? 0 : length_ - position_;
      return Failure{"Attempted to read out of bounds: tried to read " + std::to_string(size) + " bytes at position " +
                     std::to_string(position_) + ", but only " + std::to_string(left) + " bytes left"};
    }
    position_ += size;
    return {};
  }

  Result<std::uint32_t> take_u32() {
    auto at = take(4);
    if (!at) return Failure{at.error()};
    const std::uint8_t* b = *at;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }

  Result<std::int32_t> take_i32() {
    auto value = take_u32();
    if (!value) return Failure{value.error()};
    return static_cast<std::int32_t>(*value);
  }

 private:
  // The bytes at [at, at + size), which lie within the data.
  Result<const std::uint8_t*> fetch(std::int64_t at, std::int64_t size) {
    if (at >= window_start_ && at + size <= window_start_ + static_cast<std::int64_t>(window_.size()))
      return window_.data() + (at - window_start_);
    const auto fill =
        static_cast<std::size_t>(std::max<std::int64_t>(size, std::min<std::int64_t>(file_window_size, length_ - at)));
    window_.resize(fill);
    if (auto read = bytes_.file()->read_at(bytes_.file_offset() + static_cast<std::uint64_t>(at), window_.data(), fill);
        !read) {
      window_.clear();
      return Failure{read.error()};
    }
    window_start_ = at;
    return window_.data();
  }

  const ByteBlock& bytes_;
  std::int64_t length_;
  std::int64_t position_ = 0;
  Bytes window_;
  std::int64_t window_start_ = 0;
};

std::string strip_nuls(std::string_view text) {
  const auto first = text.find_first_not_of('\0');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of('\0');
  return std::string(text.substr(first, last - first + 1));
}

// The magic and where the two tables start.
struct Header {
  bool is_mix2 = false;
  std::int32_t index_offset = 0;
  std::int32_t names_offset = 0;
};

Result<Header> read_header(Cursor& cursor) {
  Header header;
  auto magic = cursor.take(4);
  if (!magic) return Failure{magic.error()};
  if (std::memcmp(*magic, "MIX2", 4) == 0) {
    header.is_mix2 = true;
  } else if (std::memcmp(*magic, "MIX1", 4) != 0) {
    return Failure{"Invalid MIX file."};
  }
  auto index_offset = cursor.take_i32();
  if (!index_offset) return Failure{index_offset.error()};
  auto names_offset = cursor.take_i32();
  if (!names_offset) return Failure{names_offset.error()};
  header.index_offset = *index_offset;
  header.names_offset = *names_offset;
  return header;
}

// The names table at the cursor: its count, then each name as a length byte
// and UTF-8 bytes. Answers the count of entries (a negative count is none).
// Only the index records that fit in the file can ever be read, so names
// beyond them are checked but not kept: memory stays bounded by the file
// size whatever count the file claims.
Result<std::int64_t> read_names(Cursor& cursor, const Header& header, std::vector<MixEntry>& entries) {
  auto count_read = cursor.take_i32();
  if (!count_read) return Failure{count_read.error()};
  const std::int64_t count = *count_read > 0 ? *count_read : 0;

  const std::int64_t records_start = std::int64_t{header.index_offset} + 4;
  const std::int64_t records_fitting =
      (records_start >= 0 && records_start <= cursor.length()) ? (cursor.length() - records_start) / 12 : 0;

  for (std::int64_t i = 0; i < count; ++i) {
    auto length = cursor.take(1);
    if (!length) return Failure{length.error()};
    const std::int64_t name_length = **length;
    auto name_bytes = cursor.take(name_length);
    if (!name_bytes) return Failure{name_bytes.error()};
    const std::span<const std::uint8_t> raw(*name_bytes, static_cast<std::size_t>(name_length));
    if (auto bad = utf8_error(raw)) return Failure{*bad};
    if (i < records_fitting) {
      MixEntry entry;
      entry.name = strip_nuls(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
      entries.push_back(std::move(entry));
    }
  }
  return count;
}

// How the index's records are taken: the whole archive, whose slices become
// the entries' data, and the caller's two choices.
struct IndexReading {
  const ByteBlock& bytes;
  bool skip_crc_check;
  bool headers_only;
};

// The index table at the cursor: its own count, which is passed over (the
// names table's count rules), then per entry its id, offset and size; the
// data block must lie within the file and, unless skipped, the id must match
// the entry's name.
Result<void> read_index(Cursor& cursor, std::int64_t count, const IndexReading& reading,
                        std::vector<MixEntry>& entries) {
  if (auto index_count = cursor.take(4); !index_count) return Failure{index_count.error()};

  for (std::int64_t i = 0; i < count; ++i) {
    auto id = cursor.take_u32();
    if (!id) return Failure{id.error()};
    auto offset = cursor.take_u32();
    if (!offset) return Failure{offset.error()};
    auto size = cursor.take_u32();
    if (!size) return Failure{size.error()};
    // Reaching here means record i lay within the file, so its name was kept.
    if (static_cast<std::size_t>(i) >= entries.size()) throw std::logic_error("index record without a name");
    MixEntry& entry = entries[static_cast<std::size_t>(i)];

    std::optional<ByteBlock> block;
    if (!reading.headers_only) {
      const std::int64_t after_record = cursor.position();
      cursor.seek(*offset);
      if (auto fits = cursor.pass(*size); !fits) return Failure{fits.error()};
      block = reading.bytes.slice(*offset, *size);
      cursor.seek(after_record);
    }

    entry.crc = crc_hex(*id);
    entry.offset = *offset;
    entry.size = *size;
    if (!reading.skip_crc_check) {
      const std::string expected = name_crc_hex(entry.name);
      if (expected != entry.crc)
        return Failure{"CRC mismatch for " + entry.name + ". " + entry.crc + " != " + expected};
    }
    entry.data = std::move(block);
  }
  return {};
}

}  // namespace

Result<MixArchive> read_mix(ByteBlock bytes, bool skip_crc_check, bool headers_only) {
  Cursor cursor(bytes);
  auto header = read_header(cursor);
  if (!header) return Failure{header.error()};
  MixArchive archive;
  archive.is_mix2 = header->is_mix2;

  cursor.seek(header->names_offset);
  auto count = read_names(cursor, *header, archive.entries);
  if (!count) return Failure{count.error()};

  cursor.seek(header->index_offset);
  if (auto index = read_index(cursor, *count, IndexReading{bytes, skip_crc_check, headers_only}, archive.entries);
      !index)
    return Failure{index.error()};

  archive.bytes = std::move(bytes);
  archive.position = static_cast<std::uint64_t>(cursor.position());
  return archive;
}

}  // namespace corvane::crvmixer
