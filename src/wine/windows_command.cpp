#include "wine/windows_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "wine/helper_protocol.hpp"
#include "wine/win32_helper_client.hpp"
#include "os/error_texts.hpp"
#include "os/utf8.hpp"
#include "wine/wine_world.hpp"

namespace corvane::wine {

namespace {

// An argument as cmd hands it on: carets and the quotes around it gone.
std::string without_cmd_quoting(const std::string& argument) {
  std::string plain;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] == '^' && i + 1 < argument.size()) ++i;
    plain += argument[i];
  }
  if (plain.size() >= 2 && plain.front() == '"' && plain.back() == '"') plain = plain.substr(1, plain.size() - 2);
  return plain;
}

// The Linux path of a program named in the games' world or on the host.
std::optional<std::filesystem::path> host_path_of(const std::string& program, const std::string& prefix) {
  if (program.starts_with("/")) return program;
  if (program.size() < 3 || program[1] != ':' || program[2] != '\\' ||
      !std::isalpha(static_cast<unsigned char>(program[0])))
    return std::nullopt;
  std::string rest = program.substr(3);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(program[0])));
  if (drive == 'z') return std::filesystem::path("/") / rest;
  return std::filesystem::path(prefix) / "dosdevices" / (std::string(1, drive) + ":") / rest;
}

// True for a Windows program built for 32-bit x86 (PE machine 0x14c).
bool is_32_bit_program(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[64] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'M' || header[1] != 'Z') return false;
  const std::uint32_t pe_offset =
      header[0x3c] | header[0x3d] << 8 | header[0x3e] << 16 | std::uint32_t(header[0x3f]) << 24;
  unsigned char signature[6] = {};
  if (!in.seekg(pe_offset) || !in.read(reinterpret_cast<char*>(signature), sizeof signature)) return false;
  return signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0 && signature[4] == 0x4c &&
         signature[5] == 0x01;
}

bool ends_with_exe(const std::string& text) {
  if (text.size() < 4) return false;
  std::string end = text.substr(text.size() - 4);
  for (auto& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".exe";
}

}  // namespace

std::optional<std::string> missing_32_bit_wine(const std::vector<std::string>& arguments, const std::string& prefix,
                                               const std::filesystem::path& root) {
  // Debian's layout, which its own wine program checks: the 64-bit loader
  // alone means no 32-bit program can start.
  const auto loaders = root / "usr/lib/wine";
  std::error_code ec;
  if (!std::filesystem::exists(loaders / "wine64", ec) || ::access((loaders / "wine").c_str(), X_OK) == 0)
    return std::nullopt;
  for (const auto& argument : arguments) {
    const std::string program = without_cmd_quoting(argument);
    if (!ends_with_exe(program)) continue;
    const auto file = host_path_of(program, prefix);
    if (file && is_32_bit_program(*file))
      return program +
             " is a 32-bit Windows program and 32-bit Wine is missing: install the package wine32 "
             "(dpkg --add-architecture i386; apt-get update; apt-get install wine32)";
  }
  return std::nullopt;
}

Result<WindowsCommandResult> run_windows_command(const std::filesystem::path& data_folder,
                                                 const std::vector<std::string>& arguments, bool wait,
                                                 const std::string& working_dir) {
  for (const auto& argument : arguments)
    if (os::holds_nul(argument)) return std::unexpected(std::string(os::nul_in_argument_text));
  // Wine itself says only that the program "could not be started", and
  // nothing at all when cmd was not waited for.
  if (auto missing = missing_32_bit_wine(arguments, default_wine_prefix(data_folder))) return std::unexpected(*missing);
  // Waiting for a program (a dependency's installer) has no limit of ours;
  // only starting one has.
  const auto answer = call_win32_helper(data_folder, "run-cmd",
                                        nlohmann::json{{"arguments", arguments}, {"wait", wait}}, working_dir, !wait);
  if (!answer) return std::unexpected(answer.error().text);
  WindowsCommandResult result;
  if (!wait) return result;
  const auto& outcome = *answer;
  if (!outcome.is_object() || !outcome.value("code", nlohmann::json()).is_number_unsigned())
    return std::unexpected(std::string("the Win32 helper gave a malformed answer"));
  result.exit_code = outcome["code"].get<std::uint32_t>();
  const auto output = base64_decode(outcome.value("stdout", std::string()));
  const auto errors = base64_decode(outcome.value("stderr", std::string()));
  if (!output || !errors) return std::unexpected(std::string("the Win32 helper gave a malformed answer"));
  result.standard_output = os::lossy_utf8(*output);
  result.standard_error = os::lossy_utf8(*errors);
  return result;
}

}  // namespace corvane::wine
