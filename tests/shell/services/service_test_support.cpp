/*
 * Gives the service tests their tools: it starts programs through GLib, encodes with libsodium,
 * makes minisign keys and signatures, and runs the main loop while a platform call is pending.
 * Keys and signatures take the same path: `run_program` lets minisign write a file, which is read
 * back and passed to `base64_of`. A tool that fails throws, while a platform call that fails or
 * stays unanswered comes back as an error value.
 */
#include "shell/services/service_test_support.hpp"

#include <glib.h>
#include <sodium.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace corvane::test {

ProgramRun run_program(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  // GLib wants mutable pointers. They point into `argv`, which outlives the call, and the list
  // must end with a null pointer.
  for (const auto& item : argv) raw.push_back(const_cast<char*>(item.c_str()));
  raw.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot run " + argv.front() + ": " + message);
  }
  ProgramRun run;
  // `status` is a wait status, not an exit code; a program ended by a signal counts as -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  return run;
}

std::string base64_of(std::string_view bytes) {
  // The macro counts the terminating NUL: 3 bytes need 5 characters here, and 4 remain after the
  // resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

SigningKey make_signing_key(const std::filesystem::path& folder, const std::string& name) {
  SigningKey key;
  key.secret_key = folder / (name + ".key");
  auto public_key = folder / (name + ".pub");
  auto run = run_program({"minisign", "-G", "-f", "-W", "-p", public_key.string(), "-s", key.secret_key.string()});
  if (run.exit_code != 0) throw std::runtime_error("minisign -G failed: " + run.output);
  key.public_key_base64 = base64_of(read_file(public_key));
  return key;
}

std::string sign_file(const SigningKey& key, const std::filesystem::path& file, bool legacy,
                      const std::string& trusted_comment) {
  auto signature = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S",      "-s", key.secret_key.string(), "-m", file.string(),
                                "-x",       signature, "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  auto run = run_program(argv);
  if (run.exit_code != 0) throw std::runtime_error("minisign -S failed: " + run.output);
  return base64_of(read_file(signature));
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Does not block, so the deadline is still noticed when no event arrives; the 2 ms sleep keeps
    // an idle loop from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

std::expected<nlohmann::json, std::string> call_and_wait(shell::PlatformContext& ctx, const std::string& origin,
                                                         const std::string& service, const std::string& operation,
                                                         const nlohmann::json& args, std::chrono::milliseconds limit) {
  // Shared with the callback, which may still run after this function has given up and returned.
  auto answer = std::make_shared<std::optional<std::expected<nlohmann::json, std::string>>>();
  auto calls = std::make_shared<int>(0);
  shell::call_platform_operation(ctx, origin, service, operation, args,
                                 [answer, calls](std::expected<nlohmann::json, std::string> result) {
                                   ++*calls;
                                   *answer = std::move(result);
                                 });
  if (!pump_until([&] { return answer->has_value(); }, limit))
    return std::unexpected(std::string("no answer within the time limit"));
  // A second answer would reach a page promise that is already settled.
  pump_until([] { return false; }, std::chrono::milliseconds(20));
  // The loop ran 20 ms longer, so a second answer within that time is reported as "answered 2
  // times".
  if (*calls != 1) return std::unexpected("answered " + std::to_string(*calls) + " times");
  return **answer;
}

}  // namespace corvane::test
