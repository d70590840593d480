/*
 * Checks how deserialize_patch_info turns JSON text into two lists of names, removedFiles and
 * updatedFiles, and what it says when it cannot. The first test feeds it texts it must accept and
 * compares both lists, the second feeds it broken texts and compares the whole message, and the
 * third gives it extremely deep nesting that never ends. The cases share no state, so they can be
 * added or reordered freely. Because messages are compared to the letter, a change of wording or
 * of the way columns are counted shows up here.
 */
#include <gtest/gtest.h>

#include "crvmixer/patch_info.hpp"

namespace corvane::crvmixer {
namespace {

using Names = std::vector<std::string>;

// Two forms are accepted: an object with both fields by name in either order, and a list of two
// lists where place decides, removed files first. So [["one"],["two","three"]] removes one file
// and updates two. Members with other names are read past, whatever they hold, even when such a
// name comes twice.
TEST(PatchInfoReader, AcceptsBothFormsAndIgnoresOtherMembers) {
  struct Case {
    std::string text;
    Names removed;
    Names updated;
  };
  // 200000 lists inside each other, properly closed. Skipping them with one function call per
  // level could use up the stack, so this case holds the reader to a way of skipping that does not
  // depend on depth.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const Case cases[] = {
      {R"({"updatedFiles":["b"],"removedFiles":["a"],"note":"x"})", {"a"}, {"b"}},
      {R"([["one"],["two","three"]])", {"one"}, {"two", "three"}},
      {R"({"x":1,"removedFiles":["r"],"x":[1,{"a":null,"b":[true,false,-1.5e3,1e400]}],"updatedFiles":[],"y":{"z":{}},"w":null})",
       {"r"},
       {}},
      {"{\"removedFiles\":[],\"updatedFiles\":[]}\r\n", {}, {}},
      {" \t\n{ \"removedFiles\" : [ ] ,\r\n \"updatedFiles\" : [ \"a\" , \"a\" ] } \n", {}, {"a", "a"}},
      {R"({"removedFiles":["a\"b\\c\/d\b\f\n\r\t\u00e9\uD83D\uDE00\u0000"],"updatedFiles":[]})",
       {std::string("a\"b\\c/d\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\0", 19)},
       {}},
      {R"({"r\u0065movedFiles":["x"],"RemovedFiles":5,"updatedFiles":["Stra\u00dfe.ini"]})",
       {"x"},
       {"Stra\xc3\x9f"
        "e.ini"}},
      {R"({"x":"\udc00 \ud800","removedFiles":[],"updatedFiles":[]})", {}, {}},
      {"{\"x\":" + deep + ",\"removedFiles\":[\"deep\"],\"updatedFiles\":[]}", {"deep"}, {}},
  };
  // Repeated file names must survive as they are: the case with "a" twice expects two entries, so
  // the reader neither sorts nor merges.
  for (const Case& c : cases) {
    auto info = deserialize_patch_info(c.text);
    // The assertion stops the test before the lists of a failed result are touched. The text is
    // cut to 80 characters because the deep case alone is over 400000 long.
    ASSERT_TRUE(info) << c.text.substr(0, 80) << " -> " << info.error();
    EXPECT_EQ(info->removedFiles, c.removed) << c.text.substr(0, 80);
    EXPECT_EQ(info->updatedFiles, c.updated) << c.text.substr(0, 80);
  }
}

// Lines count from 1 and a line feed starts a new one with column 0, so an empty text fails at
// column 0 and a carriage return does not shift the next line. A wrong plain value is reported at
// its last character, such as 21 for "abc" in columns 17 to 21, but a wrong list or object at the
// column before its opening bracket. A missing field is reported at the closing brace, and
// removedFiles is named first when both are missing.
TEST(PatchInfoReader, ReportsEachFaultWithItsPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A repeated field is refused before its value is read. The column is then where the reader
  // stands after blanks and a closing brace, if one follows: 33 with a colon next, 35 past a blank
  // and the brace. A trailing comma is reported at the bracket behind it, not at the comma. The
  // same slip can read differently inside an ignored member: [1,] there gives "expected value" and
  // not "trailing comma", and a number cut short, as in 1. at the end of the text, gives "invalid
  // number" where the top level gives "EOF while parsing a value".
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{}", "missing field `removedFiles` at line 1 column 2"},
      {"{\"removedFiles\":[]}", "missing field `updatedFiles` at line 1 column 19"},
      {"{\"updatedFiles\":[]}", "missing field `removedFiles` at line 1 column 19"},
      {"{\"removedFiles\":[],\"removedFiles\":5}", "duplicate field `removedFiles` at line 1 column 33"},
      {"{\"updatedFiles\":[],\"updatedFiles\" }", "duplicate field `updatedFiles` at line 1 column 35"},
      {"{\"removedFiles\":[],\"removedFiles\" \n ,", "duplicate field `removedFiles` at line 2 column 1"},
      {"[]", "invalid length 0, expected struct PatchInfo with 2 elements at line 1 column 2"},
      {"[[]]", "invalid length 1, expected struct PatchInfo with 2 elements at line 1 column 4"},
      {"[ [ ] ]", "invalid length 1, expected struct PatchInfo with 2 elements at line 1 column 7"},
      {"null", "invalid type: null, expected struct PatchInfo at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct PatchInfo at line 1 column 4"},
      {" false ", "invalid type: boolean `false`, expected struct PatchInfo at line 1 column 6"},
      {"-12", "invalid type: integer `-12`, expected struct PatchInfo at line 1 column 3"},
      {"18446744073709551615",
       "invalid type: integer `18446744073709551615`, expected struct PatchInfo at line 1 column 20"},
      {"-9223372036854775808",
       "invalid type: integer `-9223372036854775808`, expected struct PatchInfo at line 1 column 20"},
      {"2.5", "invalid type: floating point `2.5`, expected struct PatchInfo at line 1 column 3"},
      {"1E3", "invalid type: floating point `1000.0`, expected struct PatchInfo at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected struct PatchInfo at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"ab\\\"c\\td\\u0001\\\\\"",
       "invalid type: string \"ab\\\"c\\td\\u{1}\\\\\", expected struct PatchInfo at line 1 column 18"},
      {"{\"removedFiles\":\"abc\",\"updatedFiles\":[]}",
       "invalid type: string \"abc\", expected a sequence at line 1 column 21"},
      {"{\"removedFiles\":[1],\"updatedFiles\":[]}",
       "invalid type: integer `1`, expected a string at line 1 column 18"},
      {"{\"removedFiles\":[[]],\"updatedFiles\":[]}", "invalid type: sequence, expected a string at line 1 column 17"},
      {"{\"removedFiles\":{},\"updatedFiles\":[]}", "invalid type: map, expected a sequence at line 1 column 16"},
      {"{\"removedFiles\":null}", "invalid type: null, expected a sequence at line 1 column 20"},
      {"[null,[]]", "invalid type: null, expected a sequence at line 1 column 5"},
      {"\xef"
       "\xbb"
       "\xbf"
       "{\"removedFiles\":[],\"updatedFiles\":[]}",
       "expected value at line 1 column 1"},
      {"{\"removedFiles\":[],\"updatedFiles\":[]}x", "trailing characters at line 1 column 38"},
      {"{\n  \"removedFiles\": [],\n  \"updatedFiles\": [\"a\",]\n}", "trailing comma at line 3 column 24"},
      {"{\r\n  \"removedFiles\": [],\r\n  \"updatedFiles\": [\"a\",]\r\n}", "trailing comma at line 3 column 24"},
      {"{\"removedFiles\":[],}", "trailing comma at line 1 column 20"},
      {"[[],[],]", "trailing comma at line 1 column 8"},
      {"[[],]", "trailing comma at line 1 column 5"},
      {"[[],[],[]]", "trailing characters at line 1 column 8"},
      {"[[],[] x", "trailing characters at line 1 column 8"},
      {"[[] []]", "expected `,` or `]` at line 1 column 5"},
      {"[[],[]", "EOF while parsing a list at line 1 column 6"},
      {"[[],[],", "EOF while parsing a list at line 1 column 7"},
      {"[[],[", "EOF while parsing a list at line 1 column 5"},
      {"[[],", "EOF while parsing a value at line 1 column 4"},
      {"{\"removedFiles\" []}", "expected `:` at line 1 column 17"},
      {"{\"removedFiles\":[] \"updatedFiles\":[]}", "expected `,` or `}` at line 1 column 20"},
      {"{\"removedFiles\":[\"a\" \"b\"]}", "expected `,` or `]` at line 1 column 22"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"removedFiles\":[],5:1}", "key must be a string at line 1 column 20"},
      {"{\"removedFiles\"", "EOF while parsing an object at line 1 column 15"},
      {"{\"removedFiles\":", "EOF while parsing a value at line 1 column 16"},
      {"{\"removedFiles\":[]", "EOF while parsing an object at line 1 column 18"},
      {"{\"removedFiles\":[],", "EOF while parsing a value at line 1 column 19"},
      {"{\"removedFiles\":[\"ab", "EOF while parsing a string at line 1 column 20"},
      {"{\"removedFiles\":[\"a\\u12", "EOF while parsing a string at line 1 column 23"},
      {"{\"removedFiles\":[\"a\\", "EOF while parsing a string at line 1 column 20"},
      {"{\"removedFiles\":[\"a\\u12x4\"]}", "invalid escape at line 1 column 25"},
      {"{\"removedFiles\":[\"a\\q\"]}", "invalid escape at line 1 column 21"},
      {"{\"removedFiles\":[\"\\udc00\"]}", "lone leading surrogate in hex escape at line 1 column 24"},
      {"{\"removedFiles\":[\"\\ud800\\u0041\"]}", "lone leading surrogate in hex escape at line 1 column 30"},
      {"{\"removedFiles\":[\"\\ud800x\"]}", "unexpected end of hex escape at line 1 column 25"},
      {"{\"removedFiles\":[\"\\ud800\"]}", "unexpected end of hex escape at line 1 column 25"},
      {"{\"removedFiles\":[\"\\ud800\\n\"]}", "unexpected end of hex escape at line 1 column 26"},
      {"{\"r\\u00e9movedFiles\":[],\"updatedFiles\":[]}", "missing field `removedFiles` at line 1 column 42"},
      {"{\"removedFiles\":[\"a\tb\"]}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
      {"{\"x\":\"a\tb\",\"removedFiles\":[],\"updatedFiles\":[]}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"x\":\"\\q\",\"removedFiles\":[],\"updatedFiles\":[]}", "invalid escape at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"{\"x\":tru}", "expected ident at line 1 column 9"},
      {"{\"x\":01,\"removedFiles\":[],\"updatedFiles\":[]}", "invalid number at line 1 column 7"},
      {"{\"x\":-", "invalid number at line 1 column 6"},
      {"{\"x\":1.", "invalid number at line 1 column 7"},
      {"{\"x\":1.e1}", "invalid number at line 1 column 8"},
      {"{\"x\":1e", "invalid number at line 1 column 7"},
      {"{\"x\":1e+x}", "invalid number at line 1 column 9"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {",", "expected value at line 1 column 1"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":[1,]}", "expected value at line 1 column 45"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":{\"a\":1,}}", "key must be a string at line 1 column 49"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":{,}}", "key must be a string at line 1 column 43"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":[", "EOF while parsing a value at line 1 column 42"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":[1", "EOF while parsing a list at line 1 column 43"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":{\"a\":1", "EOF while parsing an object at line 1 column 47"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":{\"a\"", "EOF while parsing an object at line 1 column 45"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":{\"a\" 1}}", "expected `:` at line 1 column 47"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":[1 2]}", "expected `,` or `]` at line 1 column 45"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":{\"a\":1 \"b\":2}}", "expected `,` or `}` at line 1 column 49"},
      {"{\"removedFiles\":[],\"updatedFiles\":[],\"x\":[1,2}", "expected `,` or `]` at line 1 column 46"},
      {"{\"removedFiles\":[],\n\"updatedFiles\":[]\n,\n}", "trailing comma at line 4 column 1"},
  };
  for (const Case& c : cases) {
    auto info = deserialize_patch_info(c.text);
    // Stops at the first text that is wrongly accepted, because there is no error to read from a
    // result that holds a value.
    ASSERT_FALSE(info) << c.text;
    EXPECT_EQ(info.error(), c.error) << c.text;
  }
}

// There is no depth at which the reader gives up: the only complaint may be that the text ends,
// and the column must be its very last one. That also shows that the whole text was read, not just
// a part of it.
TEST(PatchInfoReader, DeepNestingIsRefusedOnlyForBeingUnfinished) {
  // The five characters before the brackets make x an ignored member, so the text is 1000005 long
  // and that is the expected column.
  const std::string text = "{\"x\":" + std::string(1000000, '[');
  auto info = deserialize_patch_info(text);
  ASSERT_FALSE(info);
  // After an opening bracket a value should follow, hence "a value" here; after an opening brace
  // the message speaks of "an object" instead.
  EXPECT_EQ(info.error(), "EOF while parsing a value at line 1 column " + std::to_string(text.size()));
  std::string objects = "{\"x\":{";
  // Each round adds five characters to the six at the start, so the text ends at column 500006.
  // Objects need a test of their own because a key and a colon are read at each level.
  for (int i = 0; i < 100000; ++i) objects += "\"k\":{";
  auto unfinished = deserialize_patch_info(objects);
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error(), "EOF while parsing an object at line 1 column " + std::to_string(objects.size()));
}

}  // namespace
}  // namespace corvane::crvmixer
