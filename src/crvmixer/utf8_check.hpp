// Strict UTF-8 validation with the error texts the patcher reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvane::crvmixer {

// Nothing when `bytes` is valid UTF-8 (NUL included); otherwise
// "invalid utf-8 sequence of {count} bytes from index {index}" or, when the
// bytes end inside a sequence, "incomplete utf-8 byte sequence from index {index}".
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);

}  // namespace corvane::crvmixer
