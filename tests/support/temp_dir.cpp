/*
 * Gives a test a uniquely named folder that lasts as long as its TempDir object, along with
 * helpers to write, read and list files. The helpers throw on failure, so that a broken set-up
 * stops the test, while the clean-up in the destructor ignores errors.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace corvane::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so afterwards
  // `pattern` holds the real name of the folder.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code the file system calls report failures without throwing, which a destructor
  // must not do.
  std::error_code ec;
  // Tests may leave folders without write permission behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::at(std::string_view relative) const { return path_.string() + "/" + std::string(relative); }

std::vector<std::string> TempDir::listing() const {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(path_)) names.push_back(item.path().filename().string());
  // Directory iteration has no defined order; sorting lets a test compare the result with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // A bare file name has no parent, and there is then nothing to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_script(const std::filesystem::path& path, std::string_view body) {
  // The result has mode 0755: the owner may change it, everyone may run it.
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

}  // namespace corvane::test
