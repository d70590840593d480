/*
 * Keeps one refresh token in the keyring through libsecret's blocking password calls. Storing,
 * loading and deleting pass the same schema and the same application and key attributes, and that
 * is how a later call finds the item an earlier one stored. Failures reported by libsecret become
 * error texts through unavailable.
 */
#include "shell/services/credential_store.hpp"

#include <libsecret/secret.h>

#include "core/result.hpp"

namespace corvane::shell {
namespace {

// Static, so the pointer handed to libsecret stays valid. The entry with a null name ends the
// attribute list. Changing the schema's name or attributes would leave tokens stored earlier
// unfindable.
const SecretSchema* token_schema() {
  static const SecretSchema schema = {"com.corvane.launcher.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

constexpr const char* application = "com.corvane.launcher";
constexpr const char* token_key = "refreshToken";

// libsecret's messages describe the service or the bus, never the secret.
std::string unavailable(GError* error) {
  std::string text = "Credential store unavailable: ";
  text += error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

Result<std::optional<std::string>> load_refresh_token() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "application", application, "key",
                                              token_key, nullptr);
  if (error) return std::unexpected(unavailable(error));
  // Null without an error means that no token is stored: a successful but empty result.
  if (!secret) return std::optional<std::string>{};
  std::string token(secret);
  secret_password_free(secret);  // wipes the copy libsecret held
  return std::optional<std::string>{std::move(token)};
}

Result<void> store_refresh_token(const std::string& token) {
  GError* error = nullptr;
  gboolean stored =
      secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, "Corvane Launcher refresh token",
                                 token.c_str(), nullptr, &error, "application", application, "key", token_key, nullptr);
  if (error || !stored) return std::unexpected(unavailable(error));
  return {};
}

Result<void> delete_refresh_token() {
  GError* error = nullptr;
  secret_password_clear_sync(token_schema(), nullptr, &error, "application", application, "key", token_key, nullptr);
  // The call's return value is not consulted, because it is also false when nothing matched.
  if (error) return std::unexpected(unavailable(error));
  return {};
}

}  // namespace corvane::shell
