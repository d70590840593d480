// The reader's edges that the platform operations lean on (the commands'
// own cases are in dispatcher_test.cpp): absent against null, and values
// that only look like the wanted kind.
#include <gtest/gtest.h>

#include <functional>

#include "lib/argument_reader.hpp"

namespace corvane {
namespace {

// What one reader method made of the arguments: its value as JSON, or its error.
using Taken = std::function<CommandResult<Json>(const ArgumentReader&)>;

// Brings results of different types to one, so that a single table can hold them all. An error
// passes through unchanged.
template <class T>
CommandResult<Json> as_json(CommandResult<T> taken) {
  if (!taken) return std::unexpected(taken.error());
  // True for results that are themselves optional. An empty one becomes the text "<nothing>",
  // which cannot be mistaken for a JSON null.
  if constexpr (requires { taken->has_value(); }) {
    if (!taken->has_value()) return Json("<nothing>");
    return Json(**taken);
  } else {
    return Json(*taken);
  }
}

struct ReaderCase {
  const char* what;
  Json args;
  Taken take;
  CommandResult<Json> expected;
};

// Builds the expected message around the words "operation" and "fs.test", which must match those
// given to the reader in the loop below. For a missing key the detail repeats the key.
std::unexpected<std::string> fault(const std::string& key, const std::string& what) {
  return std::unexpected("invalid args `" + key + "` for operation `fs.test`: " + what);
}

TEST(ArgumentReader, AbsentNullAndLookAlikeValues) {
  const Taken flag = [](const ArgumentReader& in) { return as_json(in.boolean_or("flag", true)); };
  const Taken id = [](const ArgumentReader& in) { return as_json(in.integer("id")); };
  const Taken wait = [](const ArgumentReader& in) { return as_json(in.optional_number("wait")); };
  const Taken parts = [](const ArgumentReader& in) { return as_json(in.string_list("parts")); };
  // The id 9223372036854775808 is one above the largest i64: it is an integer, so the message says
  // invalid value and not invalid type. A null counts as left out for the flag, which falls back
  // to true, but is a wrong type for the list. Arguments that are no object read as if the key
  // were missing.
  const ReaderCase cases[] = {
      {"a flag left out", Json::object(), flag, Json(true)},
      {"a flag given as null", {{"flag", nullptr}}, flag, Json(true)},
      {"a flag given", {{"flag", false}}, flag, Json(false)},
      {"a flag given as 0", {{"flag", 0}}, flag, fault("flag", "invalid type: integer `0`, expected a boolean")},
      {"an id", {{"id", -3}}, id, Json(-3)},
      {"an id above 64 signed bits",
       {{"id", 9223372036854775808ull}},
       id,
       fault("id", "invalid value: integer `9223372036854775808`, expected i64")},
      {"an id as a text", {{"id", "3"}}, id, fault("id", "invalid type: string \"3\", expected i64")},
      {"an id left out", Json::object(), id, fault("id", "operation fs.test missing required key id")},
      {"a wait left out", Json::object(), wait, Json("<nothing>")},
      {"a wait of 2.5", {{"wait", 2.5}}, wait, Json(2.5)},
      {"a wait as a text", {{"wait", "2"}}, wait, fault("wait", "invalid type: string \"2\", expected f64")},
      {"no parts", {{"parts", Json::array()}}, parts, Json::array()},
      {"parts with a number",
       {{"parts", {"a", 1}}},
       parts,
       fault("parts", "invalid type: integer `1`, expected a string")},
      {"parts given as null", {{"parts", nullptr}}, parts, fault("parts", "invalid type: null, expected a sequence")},
      {"arguments that are no object", Json::array({"parts"}), parts,
       fault("parts", "operation fs.test missing required key parts")},
  };
  for (const auto& c : cases) {
    const ArgumentReader in(c.args, "operation", "fs.test");
    EXPECT_EQ(c.take(in), c.expected) << c.what;
  }
}

// has() asks only whether the key is there, whatever its value.
TEST(ArgumentReader, HasCountsNullAsGivenAndValueLeavesTheArgumentInPlace) {
  const Json args{{"path", nullptr}, {"data", {1, 2, 3}}};
  const ArgumentReader in(args, "operation", "fs.test");
  EXPECT_TRUE(in.has("path"));
  EXPECT_FALSE(in.has("to"));
  ASSERT_TRUE(in.value("data"));
  // Compares addresses, not contents: the reader must point into the caller's arguments. They
  // therefore have to outlive whatever it hands out.
  EXPECT_EQ(*in.value("data"), &args["data"]);
  ASSERT_TRUE(in.optional_value("path"));
  // Here the null is treated as absent: the call succeeds and yields a null pointer, although
  // has() said yes for the same key.
  EXPECT_EQ(*in.optional_value("path"), nullptr);
}

}  // namespace
}  // namespace corvane
