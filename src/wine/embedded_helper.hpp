// The Win32 helper carried inside the launcher's program file. The program is
// one file, so before Wine runs the helper its bytes are written out into the
// launcher's data folder, to a folder only we can write, and checked against
// the carried bytes by SHA-256 before each use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"

namespace corvane::wine {

using Sha256 = std::array<std::uint8_t, 32>;

struct CarriedHelper {
  std::span<const std::uint8_t> bytes;
  Sha256 sha256{};
};

// The helper compiled into this program; nothing in a program that carries
// none (the test programs, which use a build's helper next to them).
std::optional<CarriedHelper> embedded_helper();

// The folder the carried helper is written to: <launcher data folder>/win32.
std::filesystem::path helper_folder(const std::filesystem::path& data_folder);

// Makes <folder>/corvane-win32-helper.exe hold exactly the helper's bytes and
// answers its path. The folder and the launcher's data folder above it are
// made 0700 (narrowed when ours and wider). Links on the way are followed
// (a data folder moved to another disk and linked back works); a path
// through a folder that another user could change is refused, and the helper
// is never run from there (os::check_folder_chain). The path answered has
// its links resolved.
// A file that differs from the helper, is a link, not ours or writable by
// others is replaced, atomically. Error: a reason in plain words.
Result<std::filesystem::path> provide_helper(const std::filesystem::path& folder, const CarriedHelper& helper);

// The helper that Wine runs: the carried one, provided in
// helper_folder(data_folder); in a program without one, the build's helper
// next to the program (default_helper_path()).
Result<std::string> usable_helper_path(const std::filesystem::path& data_folder);

// SHA-256 of some bytes, for the helper checks.
Sha256 sha256_of(std::span<const std::uint8_t> bytes);

}  // namespace corvane::wine
