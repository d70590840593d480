// The lexical layer of the manifest reader: a forward-only cursor over the
// JSON text that reads or skips values and reports faults with their place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::crvmixer {

// Raised inside the reader only; deserialize_patch_info turns it into text.
struct ManifestFault {
  std::string message;
  std::size_t point;  // byte offset the position is reported at
};

class ManifestScanner {
 public:
  explicit ManifestScanner(std::string_view text) : text_(text) {}

  std::size_t index() const { return index_; }
  bool at_end() const { return index_ >= text_.size(); }
  void advance() { ++index_; }

  // Skips whitespace and returns the next byte without taking it.
  std::optional<char> peek_after_whitespace();

  [[noreturn]] void fail_at(std::size_t point, std::string message) const;
  // At the end of the text, or just past the next byte.
  [[noreturn]] void fail_past_peek(std::string message) const;
  [[noreturn]] void fail_here(std::string message) const { fail_at(index_, std::move(message)); }

  // After the opening quotation mark: the string's value, escapes resolved.
  std::string read_string();
  // Reads the value at the cursor for an "invalid type" fault and raises it.
  [[noreturn]] void fail_invalid_type(std::string_view expectation);
  // Passes over one well-formed value of any depth without recursion.
  void skip_value();

 private:
  void expect_literal(std::string_view rest);
  unsigned read_hex4();
  void skip_string();
  void skip_number();
  void skip_member_name_and_colon();
  std::string read_number_for_message();

  std::string_view text_;
  std::size_t index_ = 0;
};

}  // namespace corvane::crvmixer
