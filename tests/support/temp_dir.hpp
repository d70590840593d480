// A private folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() + "/" + relative, as text.
  std::string at(std::string_view relative) const;
  // The names in the folder itself, sorted: shows what a test left behind.
  std::vector<std::string> listing() const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// Writes an executable shell script (a stand-in for a system program).
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace corvane::test
