/*
 * Parses the JSON text of a patch manifest with a hand-written reader that moves one
 * ManifestScanner forward through the text. The first character chooses between the object form
 * and the array form, and both hand their lists to the same list reader. The form and list readers
 * start on an opening bracket or brace and leave the cursor just past the closing one, which the
 * next step relies on. Faults travel as thrown ManifestFault values until the public function
 * turns them into a Failure with a line and column.
 */
#include "crvmixer/patch_info.hpp"

#include <optional>

#include "crvmixer/manifest_scanner.hpp"

namespace corvane::crvmixer {
namespace {

constexpr std::string_view patch_info_expectation = "struct PatchInfo";

class PatchInfoReader {
 public:
  explicit PatchInfoReader(std::string_view text) : scan_(text) {}

  PatchInfo read() {
    PatchInfo info;
    const std::optional<char> c = scan_.peek_after_whitespace();
    // Empty text, or text of whitespace alone, ends here.
    if (!c) scan_.fail_here("EOF while parsing a value");
    if (*c == '{') {
      info = read_object_form();
    } else if (*c == '[') {
      info = read_array_form();
    } else {
      scan_.fail_invalid_type(patch_info_expectation);
    }
    // Whitespace may follow the value, but any other character, as in `[[],[]] x`, fails the whole
    // manifest.
    if (scan_.peek_after_whitespace()) scan_.fail_past_peek("trailing characters");
    return info;
  }

 private:
  PatchInfo read_object_form() {
    scan_.advance();  // {
    // An empty optional means the field has not been seen. A field given as `[]` holds an empty
    // list, so it passes the missing-field checks and a second one still counts as a duplicate.
    std::optional<std::vector<std::string>> removed;
    std::optional<std::vector<std::string>> updated;
    // A comma is demanded only from the second member on. In `{"a":1,}` the second round takes the
    // comma, then meets the brace and reports a trailing comma.
    for (bool first = true;; first = false) {
      std::optional<char> c = scan_.peek_after_whitespace();
      if (!c) scan_.fail_here("EOF while parsing an object");
      if (*c == '}') break;
      if (!first) {
        if (*c != ',') scan_.fail_past_peek("expected `,` or `}`");
        scan_.advance();
        c = scan_.peek_after_whitespace();
        if (!c) scan_.fail_here("EOF while parsing a value");
        if (*c == '}') scan_.fail_past_peek("trailing comma");
      }
      if (*c != '"') scan_.fail_past_peek("key must be a string");
      scan_.advance();
      const std::string name = scan_.read_string();
      if (name == "removedFiles") {
        if (removed) fail_duplicate(name);
        expect_colon();
        removed = read_file_list();
      } else if (name == "updatedFiles") {
        if (updated) fail_duplicate(name);
        expect_colon();
        updated = read_file_list();
      } else {
        // The value is walked although it is dropped, so that the cursor lands on the next comma
        // or brace. Unknown names are not checked for repeats.
        expect_colon();
        scan_.skip_value();
      }
    }
    // The cursor stands on the closing brace; faults of the whole object are
    // reported just past it.
    if (!removed) scan_.fail_at(scan_.index() + 1, "missing field `removedFiles`");
    // `{}` lacks both fields and is reported for `removedFiles`, which is tested first.
    if (!updated) scan_.fail_at(scan_.index() + 1, "missing field `updatedFiles`");
    scan_.advance();
    return PatchInfo{std::move(*removed), std::move(*updated)};
  }

  // A repeated field is refused before its colon or value is looked at; the
  // position is past the name, the whitespace after it and a closing brace
  // that directly follows.
  [[noreturn]] void fail_duplicate(const std::string& name) {
    const std::optional<char> c = scan_.peek_after_whitespace();
    // At the end of the text `c` is empty and compares unequal to the brace, so the cursor stays
    // put.
    if (c == '}') scan_.advance();
    scan_.fail_here("duplicate field `" + name + "`");
  }

  void expect_colon() {
    const std::optional<char> c = scan_.peek_after_whitespace();
    if (!c) scan_.fail_here("EOF while parsing an object");
    if (*c != ':') scan_.fail_past_peek("expected `:`");
    scan_.advance();
  }

  // Position decides the meaning here: the first list is what to remove, the second what to
  // update, and a third element is refused.
  PatchInfo read_array_form() {
    scan_.advance();  // [
    std::optional<char> c = scan_.peek_after_whitespace();
    if (!c) scan_.fail_here("EOF while parsing a list");
    if (*c == ']') scan_.fail_at(scan_.index() + 1, "invalid length 0, expected struct PatchInfo with 2 elements");
    PatchInfo info;
    info.removedFiles = read_file_list();

    c = scan_.peek_after_whitespace();
    if (!c) scan_.fail_here("EOF while parsing a list");
    if (*c == ']') scan_.fail_at(scan_.index() + 1, "invalid length 1, expected struct PatchInfo with 2 elements");
    if (*c != ',') scan_.fail_past_peek("expected `,` or `]`");
    scan_.advance();
    c = scan_.peek_after_whitespace();
    if (!c) scan_.fail_here("EOF while parsing a value");
    if (*c == ']') scan_.fail_past_peek("trailing comma");
    info.updatedFiles = read_file_list();

    c = scan_.peek_after_whitespace();
    if (!c) scan_.fail_here("EOF while parsing a list");
    // After two lists, `[[],[],]` is a trailing comma, while `[[],[],[]]` is reported as trailing
    // characters.
    if (*c == ',') {
      scan_.advance();
      c = scan_.peek_after_whitespace();
      if (!c) scan_.fail_here("EOF while parsing a list");
      if (*c == ']') scan_.fail_past_peek("trailing comma");
      scan_.fail_past_peek("trailing characters");
    }
    if (*c != ']') scan_.fail_past_peek("trailing characters");
    scan_.advance();
    return info;
  }

  // Names are kept in the order given, with repeats and empty strings left in. One element that is
  // not a string fails the whole manifest.
  std::vector<std::string> read_file_list() {
    std::optional<char> c = scan_.peek_after_whitespace();
    if (!c) scan_.fail_here("EOF while parsing a value");
    if (*c != '[') scan_.fail_invalid_type("a sequence");
    scan_.advance();
    std::vector<std::string> names;
    for (bool first = true;; first = false) {
      c = scan_.peek_after_whitespace();
      if (!c) scan_.fail_here("EOF while parsing a list");
      if (*c == ']') break;
      if (!first) {
        if (*c != ',') scan_.fail_past_peek("expected `,` or `]`");
        scan_.advance();
        c = scan_.peek_after_whitespace();
        if (!c) scan_.fail_here("EOF while parsing a value");
        if (*c == ']') scan_.fail_past_peek("trailing comma");
      }
      if (*c != '"') scan_.fail_invalid_type("a string");
      scan_.advance();
      names.push_back(scan_.read_string());
    }
    scan_.advance();
    return names;
  }

  ManifestScanner scan_;
};

// Turns the fault's byte offset into a line and column. With a newline at index 1 and a point of
// 5, the line is 2, its start is 2 and the column is 3. Columns count bytes, not characters.
std::string with_position(std::string_view text, const ManifestFault& fault) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < fault.point && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fault.message + " at line " + std::to_string(line) + " column " + std::to_string(fault.point - line_start);
}

}  // namespace

// Only ManifestFault becomes a Failure; other exceptions, such as a failed allocation, pass
// through to the caller.
Result<PatchInfo> deserialize_patch_info(std::string_view text) {
  try {
    return PatchInfoReader(text).read();
  } catch (const ManifestFault& fault) {
    return Failure{with_position(text, fault)};
  }
}

}  // namespace corvane::crvmixer
