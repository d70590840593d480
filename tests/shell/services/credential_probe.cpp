// A second launcher process for the credential tests: reads, stores or
// deletes the refresh token and prints the outcome.
#include <cstdio>
#include <string>

#include "shell/services/credential_store.hpp"

int main(int argc, char** argv) {
  using namespace corvane::shell;
  const std::string action = argc > 1 ? argv[1] : "";
  if (action == "get") {
    auto token = load_refresh_token();
    if (!token) return std::printf("error: %s\n", token.error().c_str()), 2;
    std::printf("%s\n", *token ? (*token)->c_str() : "(none)");
    return 0;
  }
  if (action == "set" && argc > 2) {
    auto stored = store_refresh_token(argv[2]);
    if (!stored) return std::printf("error: %s\n", stored.error().c_str()), 2;
    return 0;
  }
  if (action == "delete") {
    auto deleted = delete_refresh_token();
    if (!deleted) return std::printf("error: %s\n", deleted.error().c_str()), 2;
    return 0;
  }
  std::fprintf(stderr, "usage: credential_probe get | set TOKEN | delete\n");
  return 64;
}
