/*
 * Checks the rules that judge a registry request from its arguments alone; no Wine prefix is used.
 * One test parses JSON text and passes it to classify_registry_value, which answers a number, a
 * text or the refusal's wording. The other passes base paths and value names to the two refuse
 * functions, which answer nothing when the request may go on, and checks how a base path becomes a
 * key path.
 */
#include "wine/registry_rules.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane::wine {
namespace {

using nlohmann::json;

TEST(ClassifyRegistryValue, ByJsonTypeAsThePageWroteIt) {
  const struct {
    const char* json_text;
    std::variant<std::uint32_t, std::string> expected;  // number, text, or (as text) the refusal
    bool refused;
  } cases[] = {
      {"1920", 1920u, false},
      {"0", 0u, false},
      {"4294967295", 4294967295u, false},
      {"\"\"", std::string(""), false},
      {"\"1920x1080 \\u00fc\\ud83d\\ude00\"", std::string("1920x1080 \xC3\xBC\xF0\x9F\x98\x80"), false},
      {"4294967296", std::string(not_u32_text), true},
      {"18446744073709551616", std::string(not_u32_text), true},
      {"-1", std::string(not_u32_text), true},
      {"-0", std::string(not_u32_text), true},
      {"1.5", std::string(not_u32_text), true},
      {"1.0", std::string(not_u32_text), true},
      {"1e3", std::string(not_u32_text), true},
      {"null", std::string(unsupported_type_text), true},
      {"true", std::string(unsupported_type_text), true},
      {"false", std::string(unsupported_type_text), true},
      {"[1]", std::string(unsupported_type_text), true},
      {"{}", std::string(unsupported_type_text), true},
  };
  for (const auto& c : cases) {
    // The kind the parser stored decides, not the numeric value: "1920" is held as an unsigned
    // integer, "-0" as a signed one, "1.0" and "1e3" as floating point. 18446744073709551616 is
    // 2^64, too big for a 64-bit integer, so it arrives as floating point too.
    const auto value = classify_registry_value(json::parse(c.json_text));
    SCOPED_TRACE(c.json_text);
    if (c.refused) {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error(), std::get<std::string>(c.expected));
    } else if (std::holds_alternative<std::uint32_t>(c.expected)) {
      ASSERT_TRUE(value && std::holds_alternative<DwordValue>(*value));
      EXPECT_EQ(std::get<DwordValue>(*value).number, std::get<std::uint32_t>(c.expected));
    } else {
      ASSERT_TRUE(value && std::holds_alternative<TextValue>(*value));
      EXPECT_EQ(std::get<TextValue>(*value).text, std::get<std::string>(c.expected));
    }
  }
}

TEST(RegistryRequests, RefusedBeforeTheRegistryIsTouched) {
  using namespace std::string_literals;
  const std::string no_key = "the base path names no key";
  const std::string nul = "strings passed to WinAPI cannot contain NULs";
  // An empty refusal means the request is accepted. The s suffix on the literals keeps the
  // characters after an embedded NUL, which a plain literal would lose.
  const struct {
    std::string base, name, set_refusal, delete_refusal;
  } cases[] = {
      {"", "v", "Failed to create or open registry key: " + no_key, "Failed to delete registry: " + no_key},
      {"\\\\\\", "v", "Failed to create or open registry key: " + no_key, "Failed to delete registry: " + no_key},
      {"Corvane\0x"s, "v", "Failed to create or open registry key: " + nul, "Failed to delete registry: " + nul},
      {"Corvane", "v\0x"s, "Failed to set registry value: " + nul, ""},
      {"Corvane\\games\\a-b", "", "", ""},  // the empty name is the default value
      {"a/b", "v", "", ""},                 // one key whose name holds a slash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(refuse_set_request(c.base, c.name).value_or(""), c.set_refusal);
    // Deleting takes no value name, so the row with the NUL in its name expects no refusal here.
    EXPECT_EQ(refuse_delete_request(c.base).value_or(""), c.delete_refusal);
  }
  EXPECT_EQ(registry_key_path("Corvane\\games\\x"), "SOFTWARE\\Corvane\\games\\x");
}

}  // namespace
}  // namespace corvane::wine
