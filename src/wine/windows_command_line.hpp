// How one argument is written into a Windows command line, and how it is made
// literal for the command interpreter cmd.exe. Shared by the host and the
// Win32 helper; the front-end's command runner follows the same rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::wine {

// The rule of the C runtime's argument parser: an argument that is empty or
// holds a blank or a tab is put in double quotes; a double quote inside is
// written \" and the backslashes before it (or before the closing quote) are
// doubled. Anything else is written as it is.
std::string quote_windows_argument(std::string_view argument);

// One argument made literal for cmd.exe, so that the program cmd starts gets
// exactly `argument` from its C runtime:
//  1. quote it as above, and also when it holds one of , ; = (cmd would split a
//     program name there); an argument with a % is written as its pieces
//     between the % signs, each in quotes, joined by bare % signs: cmd
//     expands %NAME% everywhere, inside quotes too (and Wine's cmd only after
//     removing carets, so no caret can protect a %), but a name that begins
//     with a double quote is never a variable, while the C runtime drops the
//     quotes again: 50% off -> "50"%" off";
//  2. put a caret before each character cmd treats specially: ^ & | < > ( ) " !
//     (an escaped double quote never switches cmd's quoting on, so every
//     caret stays active).
// The program itself never calls it: the page makes its arguments literal
// (the front-end's cmd-argument.ts). This is the reference of the rule, which
// the tests run through the real cmd under Wine and check against the case
// table that the front-end's tests share (tests/native/data/cmd_literal_arguments.json).
std::string cmd_literal_argument(std::string_view argument);

// Arguments of cmd.exe joined into its command line with single blanks, as
// they are: cmd does not parse its command line by the C runtime's rules, so
// an argument meant as syntax (&&, exit, %ERRORLEVEL%) stays syntax.
std::string join_cmd_arguments(const std::vector<std::string>& arguments);

}  // namespace corvane::wine
