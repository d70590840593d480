// What the platform-service tests share: running programs, minisign keys and
// signatures made on the spot, and waiting for a platform call's answer on
// the main loop.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/services/platform_services.hpp"

namespace corvane::test {

struct ProgramRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr
};
// Runs a program with a literal argument list (searched in PATH).
ProgramRun run_program(const std::vector<std::string>& argv);

std::string base64_of(std::string_view bytes);

// A minisign key pair without a password, in `folder`.
struct SigningKey {
  std::filesystem::path secret_key;
  std::string public_key_base64;  // base64 of the public-key file, as the build carries it
};
SigningKey make_signing_key(const std::filesystem::path& folder, const std::string& name);

// The base64 of the signature file of `file`; `legacy` signs the bytes
// themselves ("Ed"), else their hash ("ED").
std::string sign_file(const SigningKey& key, const std::filesystem::path& file, bool legacy = false,
                      const std::string& trusted_comment = "corvane launcher test build");

// Runs the default main context until `done` holds or `limit` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Calls a platform operation and waits for its one answer.
std::expected<nlohmann::json, std::string> call_and_wait(shell::PlatformContext& ctx, const std::string& origin,
                                                         const std::string& service, const std::string& operation,
                                                         const nlohmann::json& args,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(30));

inline constexpr const char* app_origin = "corvane://localhost/index.html";

}  // namespace corvane::test
