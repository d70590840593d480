/*
 * Moves one cursor forward over JSON text, validating as it goes, and stops at the first fault by
 * throwing a ManifestFault with a byte offset. One path decodes a string or words the value it
 * found for an "invalid type" message; the other passes over a value without building it. Both
 * peek at the next byte, take it, then call a helper that expects the cursor at a fixed place,
 * such as just after an opening quotation mark. The reported position comes from the cursor, so
 * taking a byte before or after testing it changes the offset a user sees.
 */
#include "crvmixer/manifest_scanner.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdlib.h>
#include <vector>

namespace corvane::crvmixer {
namespace {

// Just the four bytes JSON allows between tokens; std::isspace would also let through vertical tab
// and form feed.
bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit, which read_hex4 tests for before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; read_string sees to both. Each
// continuation byte carries six bits: 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, unsigned code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// A string value as it is quoted inside an "invalid type" message.
std::string quoted_for_message(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    // 0x100 lies outside the range of a byte, so it cannot be confused with a real control code,
    // zero included.
    unsigned control = 0x100;  // none
    if (byte < 0x20 || byte == 0x7F) {
      control = byte;
    } else if (byte == 0xC2 && i + 1 < value.size()) {
      const auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F, the C1 controls
        control = next;
        ++i;
      }
    }
    switch (control) {
      // Not a control character: quotation marks and backslashes get a backslash, and other bytes,
      // those of multi-byte UTF-8 sequences among them, are copied unchanged.
      case 0x100:
        if (byte == '"')
          out += "\\\"";
        else if (byte == '\\')
          out += "\\\\";
        else
          out += static_cast<char>(byte);
        break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default: {
        static constexpr char digits[] = "0123456789abcdef";
        out += "\\u{";
        if (control >= 0x10) out += digits[control >> 4];
        out += digits[control & 0xF];
        out += '}';
      }
    }
  }
  return out + "\"";
}

// The shortest form that reads back as the same double, always showing that
// it is a floating-point number.
std::string float_for_message(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // to_chars writes 1.0 as "1", which would look like an integer, so it becomes "1.0"; "1e+30"
  // already shows an exponent and stays. An infinity would wrongly gain ".0" too, so the caller
  // rejects it first.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// The whitespace stays consumed even when the text ends, so a following fail_here reports the end
// of the text rather than the last token.
std::optional<char> ManifestScanner::peek_after_whitespace() {
  while (index_ < text_.size() && is_whitespace(text_[index_])) ++index_;
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

void ManifestScanner::fail_at(std::size_t point, std::string message) const {
  throw ManifestFault{std::move(message), point};
}

void ManifestScanner::fail_past_peek(std::string message) const {
  // Clamped to the text's length, because there is no next byte to count at the end.
  fail_at(at_end() ? text_.size() : index_ + 1, std::move(message));
}

// The caller has already taken the first letter, so only the remainder is matched. A wrong byte is
// taken before it is compared: for "nuxl" the fault lies at offset 3, just past the x.
void ManifestScanner::expect_literal(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) fail_here("EOF while parsing a value");
    const char c = text_[index_++];
    if (c != expected) fail_here("expected ident");
  }
}

unsigned ManifestScanner::read_hex4() {
  // The subtraction relies on the cursor never being past the end; otherwise the unsigned result
  // would wrap and the test would pass. Too few bytes count as the end of the text, whatever they
  // are.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    fail_here("EOF while parsing a string");
  }
  unsigned value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(text_[index_ + static_cast<std::size_t>(k)]);
    if (digit < 0) valid = false;
    value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
  }
  // All four bytes are taken before validity is judged, so a bad digit in any place is reported
  // just after the whole group.
  index_ += 4;
  if (!valid) fail_here("invalid escape");
  return value;
}

std::string ManifestScanner::read_string() {
  std::string out;
  for (;;) {
    if (at_end()) fail_here("EOF while parsing a string");
    const char c = text_[index_++];
    if (c == '"') return out;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative
    // and be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20)
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at_end()) fail_here("EOF while parsing a string");
    switch (text_[index_++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned code_point = read_hex4();
        // A low surrogate cannot come first. Refusing it here, and an unpaired high one below,
        // keeps surrogates out of append_utf8, which would encode them as invalid UTF-8.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          for (char expected : {'\\', 'u'}) {
            if (at_end()) fail_here("EOF while parsing a string");
            if (text_[index_++] != expected) fail_here("unexpected end of hex escape");
          }
          const unsigned low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail_here("lone leading surrogate in hex escape");
          // Each half supplies ten bits above 0x10000. For D83D DE00 that is 0x10000 + (0x3D <<
          // 10) + 0x200 = 0x1F600.
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code_point);
        break;
      }
      default: fail_here("invalid escape");
    }
  }
}

// Checks the same escapes as read_string but stores nothing. Here a control character is tested
// before it is taken, so the fault points at the character itself and not past it.
void ManifestScanner::skip_string() {
  for (;;) {
    if (at_end()) fail_here("EOF while parsing a string");
    const char c = text_[index_];
    if (static_cast<unsigned char>(c) < 0x20)
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    ++index_;
    if (c == '"') return;
    if (c != '\\') continue;
    if (at_end()) fail_here("EOF while parsing a string");
    switch (text_[index_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u': read_hex4(); break;  // surrogates are not paired in ignored text
      default: fail_here("invalid escape");
    }
  }
}

// The cursor must be on a minus sign or a digit, which skip_value has checked. Only the grammar is
// verified, not the magnitude, so 1e999 passes here although read_number_for_message refuses it.
void ManifestScanner::skip_number() {
  if (text_[index_] == '-') ++index_;
  if (at_end()) fail_here("invalid number");
  const char first = text_[index_++];
  if (first == '0') {
    // JSON forbids leading zeros: "01" fails with the position just past the 1.
    if (!at_end() && is_digit(text_[index_])) fail_past_peek("invalid number");
  } else if (is_digit(first)) {
    while (!at_end() && is_digit(text_[index_])) ++index_;
  } else {
    fail_here("invalid number");
  }
  if (!at_end() && text_[index_] == '.') {
    ++index_;
    const std::size_t digits_start = index_;
    while (!at_end() && is_digit(text_[index_])) ++index_;
    // At least one digit must follow the point, so "1." and "1.e5" are both refused.
    if (index_ == digits_start) fail_past_peek("invalid number");
  }
  if (!at_end() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (!at_end() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (at_end()) fail_here("invalid number");
    if (!is_digit(text_[index_++])) fail_here("invalid number");
    while (!at_end() && is_digit(text_[index_])) ++index_;
  }
}

// Walks the same grammar as skip_number but words a premature end as an EOF fault, and remembers
// where the number began so that the text can be converted afterwards.
std::string ManifestScanner::read_number_for_message() {
  const std::size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  if (at_end()) fail_here("EOF while parsing a value");
  const char first = text_[index_++];
  if (first == '0') {
    if (!at_end() && is_digit(text_[index_])) fail_past_peek("invalid number");
  } else if (is_digit(first)) {
    while (!at_end() && is_digit(text_[index_])) ++index_;
  } else {
    fail_here("invalid number");
  }
  // A fraction or an exponent makes the value a float even if it is whole: 1e2 is shown as 100.0,
  // not as an integer.
  bool integral = true;
  if (!at_end() && text_[index_] == '.') {
    integral = false;
    ++index_;
    const std::size_t digits_start = index_;
    while (!at_end() && is_digit(text_[index_])) ++index_;
    if (index_ == digits_start) {
      if (at_end()) fail_here("EOF while parsing a value");
      fail_past_peek("invalid number");
    }
  }
  if (!at_end() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    integral = false;
    ++index_;
    if (!at_end() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (at_end()) fail_here("EOF while parsing a value");
    if (!is_digit(text_[index_++])) fail_here("invalid number");
    while (!at_end() && is_digit(text_[index_])) ++index_;
  }

  // A copy is needed because strtod_l reads up to a terminating NUL, which a string_view does not
  // guarantee.
  const std::string number(text_.substr(start, index_ - start));
  const char* begin = number.data();
  const char* end = begin + number.size();
  // Negative zero has no integer form; it is shown as the float it reads as.
  if (integral && number != "-0") {
    if (negative) {
      std::int64_t value = 0;
      // Integers outside the signed or unsigned 64-bit range make from_chars fail and fall through
      // to the double below, so 18446744073709551616 is described as floating point.
      if (auto [ptr, ec] = std::from_chars(begin, end, value); ec == std::errc() && ptr == end)
        return "integer `" + std::to_string(value) + "`";
    } else {
      std::uint64_t value = 0;
      if (auto [ptr, ec] = std::from_chars(begin, end, value); ec == std::errc() && ptr == end)
        return "integer `" + std::to_string(value) + "`";
    }
  }
  // The C locale's decimal point, whatever locale the application runs in.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const double value = strtod_l(number.c_str(), nullptr, c_locale);
  // Overflow, as with 1e999, comes back as infinity. Underflow is accepted and shown as the tiny
  // or zero value it yields.
  if (std::isinf(value)) fail_here("number out of range");
  return "floating point `" + float_for_message(value) + "`";
}

// Scalars are read to their end first, so a malformed one raises its own syntax fault instead of
// the type fault.
void ManifestScanner::fail_invalid_type(std::string_view expectation) {
  std::string found;
  const std::optional<char> c = peek_after_whitespace();
  if (!c) fail_here("EOF while parsing a value");
  switch (*c) {
    case 'n':
      ++index_;
      expect_literal("ull");
      found = "null";
      break;
    case 't':
      ++index_;
      expect_literal("rue");
      found = "boolean `true`";
      break;
    case 'f':
      ++index_;
      expect_literal("alse");
      found = "boolean `false`";
      break;
    case '"':
      ++index_;
      found = "string " + quoted_for_message(read_string());
      break;
    // Containers are named without being entered, so the position stays on the opening bracket,
    // whereas for a scalar it lies just past the value.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (*c == '-' || is_digit(*c)) {
        found = read_number_for_message();
        break;
      }
      fail_past_peek("expected value");
  }
  fail_here("invalid type: " + found + ", expected " + std::string(expectation));
}

// Leaves the cursor right after the colon, where skip_value's outer loop expects a value. A
// closing brace after a comma, as in {"a":1,}, fails here because it is no quotation mark.
void ManifestScanner::skip_member_name_and_colon() {
  const std::optional<char> c = peek_after_whitespace();
  if (!c) fail_here("EOF while parsing an object");
  if (*c != '"') fail_past_peek("key must be a string");
  ++index_;
  skip_string();
  const std::optional<char> colon = peek_after_whitespace();
  if (!colon) fail_here("EOF while parsing an object");
  if (*colon != ':') fail_past_peek("expected `:`");
  ++index_;
}

void ManifestScanner::skip_value() {
  // Open brackets live on this stack, not on the call stack, so no depth of
  // nesting can exhaust the thread's stack.
  std::vector<char> open;
  // Each round takes one scalar or one opening bracket. For [1,{}] the rounds take "[", then 1 and
  // its comma, then "{}", after which the inner loop closes the list and returns.
  for (;;) {
    const std::optional<char> c = peek_after_whitespace();
    if (!c) fail_here("EOF while parsing a value");
    bool opened = false;
    switch (*c) {
      case 'n':
        ++index_;
        expect_literal("ull");
        break;
      case 't':
        ++index_;
        expect_literal("rue");
        break;
      case 'f':
        ++index_;
        expect_literal("alse");
        break;
      case '"':
        ++index_;
        skip_string();
        break;
      case '[':
      case '{':
        ++index_;
        open.push_back(*c);
        opened = true;
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          skip_number();
          break;
        }
        fail_past_peek("expected value");
    }

    if (opened) {
      const char bracket = open.back();
      const std::optional<char> next = peek_after_whitespace();
      // An empty container is recognised only here, directly after its opening bracket; after a
      // comma a closing bracket reaches the switch above instead, so [1,] fails with "expected
      // value".
      const bool closes = next && ((bracket == '[' && *next == ']') || (bracket == '{' && *next == '}'));
      if (!closes) {
        if (bracket == '{') skip_member_name_and_colon();
        continue;  // the first element or member value follows
      }
      ++index_;
      open.pop_back();
    }

    // A value is complete: close finished containers, or move to the next element.
    for (;;) {
      // Trailing text is left untouched: the cursor stops right after the value, and whatever
      // follows is for the caller to judge.
      if (open.empty()) return;
      const char bracket = open.back();
      const std::optional<char> next = peek_after_whitespace();
      if (!next) fail_here(bracket == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (*next == ',') {
        ++index_;
        if (bracket == '{') skip_member_name_and_colon();
        break;
      }
      if ((bracket == '[' && *next == ']') || (bracket == '{' && *next == '}')) {
        ++index_;
        open.pop_back();
        // The container just closed is itself a complete value of the one around it, so the same
        // checks run again one level up.
        continue;
      }
      fail_past_peek(bracket == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

}  // namespace corvane::crvmixer
