/*
 * Builds command-line text in layers: quoting for the C runtime's parser, then carets for cmd.exe,
 * and a plain join of finished arguments. Quoting comes first because the quotes it adds need
 * carets too.
 */
#include "wine/windows_command_line.hpp"

namespace corvane::wine {

namespace {

std::string quote_with(std::string_view argument, bool force_quotes) {
  const bool quoted = force_quotes || argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quoted) out += '"';
  // Backslashes are held back, as their number depends on what follows the run.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before a quote becomes 1 * 2 + 1 = 3: two for itself, one to escape the
      // quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += c;
    backslashes = 0;
  }
  // Backslashes before the closing quote would escape it.
  out.append(quoted ? backslashes * 2 : backslashes, '\\');
  if (quoted) out += '"';
  return out;
}

bool is_cmd_special(char c) { return std::string_view("^&|<>()\"!").find(c) != std::string_view::npos; }

}  // namespace

std::string quote_windows_argument(std::string_view argument) { return quote_with(argument, false); }

std::string cmd_literal_argument(std::string_view argument) {
  std::string quoted;
  if (argument.find('%') == std::string_view::npos) {
    quoted = quote_with(argument, argument.find_first_of(",;=") != std::string_view::npos);
  } else {
    // Every % stands between a closing and an opening quote.
    std::size_t start = 0;
    for (;;) {
      const std::size_t percent = argument.find('%', start);
      // In the last round percent is npos and substr takes the rest, which may be empty: 50%
      // becomes "50"%"" before the carets.
      quoted += quote_with(argument.substr(start, percent - start), true);
      if (percent == std::string_view::npos) break;
      quoted += '%';
      start = percent + 1;
    }
  }
  std::string out;
  for (const char c : quoted) {
    if (is_cmd_special(c)) out += '^';
    out += c;
  }
  return out;
}

std::string join_cmd_arguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  return line;
}

}  // namespace corvane::wine
