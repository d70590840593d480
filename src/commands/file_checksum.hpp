// SHA-256 of a file's content, read in blocks so memory stays constant.
#pragma once

#include <cstddef>
#include <string>

#include "core/command.hpp"

namespace corvane::commands {

// 64 KiB blocks: the same digest as any block size, with far fewer reads
// than 4 KiB ones.
inline constexpr std::size_t checksum_block_size = 64 * 1024;

// Lower-case hexadecimal SHA-256, or the system error text.
CommandResult<std::string> sha256_file(const std::string& path, std::size_t block_size = checksum_block_size);

}  // namespace corvane::commands
