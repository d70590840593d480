// The Win32 helper: one verb per operation of the games' world, run by the
// launcher under Wine. Protocol: wine/helper_protocol.hpp.
#include <windows.h>

#include <string>

#include <nlohmann/json.hpp>

#include "wine/helper_protocol.hpp"
#include "wine/win32/win32_commands.hpp"
#include "wine/win32/win32_text.hpp"

namespace {

using nlohmann::json;
namespace helper = corvane::wine::win32;

json answer_ok(json result) { return json{{"ok", std::move(result)}}; }
json answer_error(std::string text) { return json{{"error", std::move(text)}}; }

template <class T>
json answer(const std::expected<T, std::string>& outcome) {
  if (!outcome) return answer_error(outcome.error());
  return answer_ok(nullptr);
}

json run_verb(const std::string& verb, const json& request) {
  if (verb == "set-registry-value")
    return answer(helper::set_registry_value(request.at("basePath").get<std::string>(),
                                             request.at("keyName").get<std::string>(), request.at("value")));
  if (verb == "delete-registry-path")
    return answer(helper::delete_registry_path(request.at("basePath").get<std::string>()));
  if (verb == "screen-resolutions") {
    json sizes = json::array();
    for (const auto& [width, height] : helper::screen_sizes()) sizes.push_back(json::array({width, height}));
    return answer_ok(std::move(sizes));
  }
  if (verb == "display-device-name")
    return answer_ok(helper::display_device_name(request.at("getDriverOnly").get<bool>()));
  if (verb == "run-cmd") {
    const auto outcome =
        helper::run_cmd(request.at("arguments").get<std::vector<std::string>>(), request.at("wait").get<bool>());
    if (!outcome) return answer_error(outcome.error());
    return answer_ok(json{{"code", outcome->exit_code},
                          {"stdout", corvane::wine::base64_encode(outcome->standard_output)},
                          {"stderr", corvane::wine::base64_encode(outcome->standard_error)}});
  }
  if (verb == "documents-folder") {
    const auto folder = helper::documents_folder();
    if (!folder) return answer_error(folder.error());
    return answer_ok(json{{"windowsPath", folder->windows_path}, {"hostPath", folder->host_path}});
  }
  return answer_error("unknown verb: " + verb);
}

// The answer goes to the response file when one is named, else to stdout.
bool write_line(const std::string& text, const std::wstring& response_file) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!response_file.empty()) {
    // The launcher made the file and waits for this process; under a busy
    // Wine server the open can fail for a moment, and the answer (a command
    // that already ran) must not be lost for that.
    for (int attempt = 0; attempt < 10; ++attempt) {
      out = CreateFileW(response_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out != INVALID_HANDLE_VALUE) break;
      Sleep(50 * (attempt + 1));
    }
  }
  if (out == INVALID_HANDLE_VALUE) return false;
  const std::string line = text + "\n";
  DWORD written = 0;
  const bool complete =
      WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
  if (!response_file.empty()) CloseHandle(out);
  return complete;
}

std::string ascii(const wchar_t* text) {
  const std::wstring wide(text);
  return std::string(wide.begin(), wide.end());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    write_line(
        answer_error("usage: corvane-win32-helper.exe <verb> <base64 JSON request> [<base64 response file>]").dump(),
        {});
    return 2;
  }
  // Everything on the command line is ASCII by the protocol.
  std::wstring response_file;
  if (argc == 4) {
    const auto path = corvane::wine::base64_decode(ascii(argv[3]));
    if (!path) return 2;
    response_file = helper::wide_from_utf8(*path);
  }
  json response;
  try {
    const auto decoded = corvane::wine::base64_decode(ascii(argv[2]));
    if (!decoded) throw std::runtime_error("the request is not base64");
    response = run_verb(ascii(argv[1]), json::parse(*decoded));
  } catch (const std::exception& error) {
    response = answer_error(std::string("bad request: ") + error.what());
  }
  return write_line(response.dump(-1, ' ', true, json::error_handler_t::replace), response_file) ? 0 : 1;
}
