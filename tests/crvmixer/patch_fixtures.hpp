// Archives and patches for the patcher's tests, and their files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "crvmixer/mix_archive.hpp"
#include "crvmixer/mix_writer.hpp"
#include "crvmixer/raw_archive.hpp"

namespace corvane::test {

using NamedData = std::vector<std::pair<std::string, std::string>>;

// Copies the pairs in the order given and keeps repeated names, so a test decides both. Only name
// and data are set; the entry's other fields keep their defaults.
inline std::vector<crvmixer::MixEntry> entries_of(const NamedData& named) {
  std::vector<crvmixer::MixEntry> entries;
  for (const auto& [name, data] : named) {
    crvmixer::MixEntry entry;
    entry.name = name;
    entry.data = crvmixer::ByteBlock::copy_of(bytes_of(data));
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The archive the writer makes of these entries, exactly its own length.
inline crvmixer::Bytes archive_bytes(const NamedData& named, bool is_mix2 = false) {
  const crvmixer::MixArchive written = write_mix(entries_of(named), 0, is_mix2);
  // position marks the end of what was written, so whatever room the block has behind it stays out
  // of the copy.
  const auto archive = written.bytes.span().first(written.position);
  return crvmixer::Bytes(archive.begin(), archive.end());
}

inline crvmixer::Bytes patch_bytes(std::string_view manifest, NamedData named, bool is_mix2 = false,
                                   std::string manifest_name = ".corvane.patch") {
  // The manifest goes in as the last member. named is a parameter by value, so the caller's list
  // does not grow.
  named.emplace_back(std::move(manifest_name), std::string(manifest));
  return archive_bytes(named, is_mix2);
}

inline void write_bytes(const std::string& path, const crvmixer::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened ends here too, since writing to it leaves the stream failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline crvmixer::Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives empty bytes, not an error.
  return crvmixer::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace corvane::test
