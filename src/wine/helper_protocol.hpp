// The narrow protocol between the host and the Win32 helper that runs under
// Wine. The host starts
//     corvane-win32-helper.exe <verb> <request> <response file>
// where <request> is a JSON object in UTF-8 and <response file> a Windows
// path in UTF-8, both base64-encoded so that no character set conversion or
// command-line quoting on the way can change them. The helper writes one line
// of ASCII JSON into the response file (to stdout when none is named):
//     {"ok": <result>}   or   {"error": "<complete error text>"}
// and exits 0; any other outcome is a failure of the helper itself. A file,
// not a pipe: the Wine services that a Wine process starts inherit its
// standard streams and would hold a pipe open as long as the Wine server runs.
//
// verb                  request                                   result
// set-registry-value    {basePath, keyName, value}                null
// delete-registry-path  {basePath}                                null
// screen-resolutions    {}                                        [[width, height], ...]
// display-device-name   {getDriverOnly}                           "label"
// run-cmd               {arguments: [...], wait}                  {code, stdout, stderr}
//   run-cmd starts cmd.exe with the arguments joined as they are (see
//   join_cmd_arguments); with wait it reports the full 32-bit exit code and
//   the output bytes base64-encoded, without wait code is 0 and both are "".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::wine {

inline constexpr std::string_view helper_program_name = "corvane-win32-helper.exe";

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace corvane::wine
