/*
 * Checks that the `credential` operations keep a single token in the secret service, where it
 * outlives the process that set it. One keyring session serves the whole suite, so SetUp deletes
 * the token before each test. Operations are called in this process through `ctx_`, while `probe`
 * runs a second program against the same store, so what one side sets the other must read. One
 * test goes past both and searches the secret service directly.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>

#include "shell/services/platform_services.hpp"
#include "shell/services/keyring_session.hpp"
#include "shell/services/service_test_support.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;
using test::app_origin;
using test::call_and_wait;

class Credential : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, so the session is up by the time a `ctx_` is
  // constructed.
  static void SetUpTestSuite() { session_ = new test::KeyringSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  // A fatal failure here skips the test body, so no test runs on a token that another one left.
  void SetUp() override { ASSERT_TRUE(call_and_wait(ctx_, app_origin, "credential", "delete", json::object())); }

  // A separate launcher process, as after a restart.
  static std::string probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{CREDENTIAL_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv).output;
  }

  static test::KeyringSession* session_;
  PlatformContext ctx_;
};
test::KeyringSession* Credential::session_ = nullptr;

TEST_F(Credential, ATokenSetSurvivesARestartAndIsGoneAfterDelete) {
  // The punctuation in the token would come back changed if a step on the way escaped or decoded
  // it.
  const std::string token = "eyJhbGciOi.refresh-token+/=&%";
  ASSERT_TRUE(call_and_wait(ctx_, app_origin, "credential", "set", {{"token", token}}));
  EXPECT_EQ(probe({"get"}), token + "\n");
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "credential", "get", json::object()).value(), token);

  // A new token replaces the old one; there is never more than one.
  ASSERT_TRUE(call_and_wait(ctx_, app_origin, "credential", "set", {{"token", "second"}}));
  EXPECT_EQ(probe({"get"}), "second\n");

  ASSERT_TRUE(call_and_wait(ctx_, app_origin, "credential", "delete", json::object()));
  EXPECT_EQ(probe({"get"}), "(none)\n");
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "credential", "get", json::object()).value(), nullptr);
  // Deleting what is not there is no failure.
  EXPECT_TRUE(call_and_wait(ctx_, app_origin, "credential", "delete", json::object()));
}

TEST_F(Credential, ATokenStoredByAnotherProcessIsReadHere) {
  EXPECT_EQ(probe({"set", "from-the-last-run"}), "");
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "credential", "get", json::object()).value(), "from-the-last-run");
}

TEST_F(Credential, TheTokenIsOnlyInTheSecret) {
  const std::string token = "only-in-the-secret-4711";
  ASSERT_TRUE(call_and_wait(ctx_, app_origin, "credential", "set", {{"token", token}}));
  GError* error = nullptr;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, (gpointer) "application", (gpointer) "com.corvane.launcher");
  // SECRET_SEARCH_ALL returns each match, not just the first, so the count of one below also
  // proves that `set` left no duplicate. Without SECRET_SEARCH_LOAD_SECRETS the item would come
  // without its secret.
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes,
                                            SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                              SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  // The message is evaluated only when the assertion fails, so a null `error` is not dereferenced.
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(g_list_length(items), 1u);
  auto* item = SECRET_ITEM(items->data);
  gchar* label = secret_item_get_label(item);
  EXPECT_EQ(std::string(label).find(token), std::string::npos);
  g_free(label);
  GHashTable* stored = secret_item_get_attributes(item);
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, stored);
  while (g_hash_table_iter_next(&it, &key, &value))
    EXPECT_EQ(std::string(static_cast<const char*>(value)).find(token), std::string::npos) << (const char*)key;
  g_hash_table_unref(stored);
  SecretValue* secret = secret_item_get_secret(item);
  ASSERT_NE(secret, nullptr);
  EXPECT_STREQ(secret_value_get_text(secret), token.c_str());
  secret_value_unref(secret);
  // The list owns a reference to each item; the label, the attribute table and the secret were
  // released on their own above.
  g_list_free_full(items, g_object_unref);
}

TEST_F(Credential, WithoutASecretServiceTheErrorNeverCarriesTheToken) {
  const std::string& saved = session_->bus_address();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
  // The probe runs while the address names a socket that does not exist. The saved address is put
  // back before the checks, as later tests need the session's bus.
  std::string output = probe({"set", "must-not-leak-1234"});
  ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  EXPECT_TRUE(output.starts_with("error: Credential store unavailable: ")) << output;
  EXPECT_EQ(output.find("must-not-leak-1234"), std::string::npos) << output;
}

TEST_F(Credential, ArgumentsAreChecked) {
  // Both refusals name the argument: `token` is absent in the first call and the integer 5 in the
  // second.
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "credential", "set", json::object()).error(),
            "invalid args `token` for operation `credential.set`: operation credential.set missing required key token");
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "credential", "set", {{"token", 5}}).error(),
            "invalid args `token` for operation `credential.set`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "credential", "list", json::object()).error(),
            "credential.list not allowed");
}

}  // namespace
}  // namespace corvane::shell
