/*
 * Checks that the compiled-in file table equals the built front end on disk, and that requests are
 * turned into keys, answered and given a content type as the window needs. Expected bytes are read
 * from the build folder while the tests run, so that folder must hold the same build the table was
 * made from. Requests go through answer_asset_request with one of three providers: the embedded
 * table, a map of compressed streams that can be damaged on purpose, or a map of plain files. The
 * map providers let a test decide exactly which keys exist, which makes the order of the fallbacks
 * visible.
 */
#include "shell/asset_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

using namespace std::string_view_literals;

namespace {

namespace fs = std::filesystem;
using corvane::embedded::EmbeddedFile;
using corvane::shell::AssetProvider;
using corvane::shell::Bytes;
using corvane::shell::EmbeddedAssetProvider;

const fs::path dist = CORVANE_FRONT_END_DIST;
constexpr std::string_view origin = "corvane://localhost";

// A file that cannot be opened gives empty bytes, not an error, so a wrong path shows up as a
// failed comparison in the calling test.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes a view so that zero bytes survive: with the sv suffix a literal keeps its full length,
// while a plain literal ends at its first zero byte.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The key of the one embedded file whose name starts and ends so (hashed names).
std::string key_like(std::string_view prefix, std::string_view suffix) {
  // Both checks are non-fatal. With two matches the later one is returned, and with none the
  // caller goes on with an empty key.
  std::string found;
  for (const EmbeddedFile& file : EmbeddedAssetProvider().list_files()) {
    if (file.key.starts_with(prefix) && file.key.ends_with(suffix)) {
      EXPECT_TRUE(found.empty()) << "two files match " << prefix << "*" << suffix;
      found = std::string(file.key);
    }
  }
  EXPECT_FALSE(found.empty()) << "no file matches " << prefix << "*" << suffix;
  return found;
}

// Compares in both directions: each embedded file must have the bytes of its file on disk, and the
// two sets of names must be equal, so neither a forgotten file nor a stale one passes.
TEST(EmbeddedTable, HoldsEveryBuiltFileWithItsExactBytes) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // Brings a disk path into the form of a key, with forward slashes and a leading one:
    // media/x.woff2 below the build folder becomes /media/x.woff2.
    if (entry.is_regular_file()) on_disk.insert("/" + entry.path().lexically_relative(dist).generic_string());
  }
  // Without this stop, an empty build folder and an empty table would agree with each other and
  // the test would pass.
  ASSERT_TRUE(on_disk.contains("/index.html"));

  std::set<std::string> embedded;
  const EmbeddedAssetProvider provider;
  for (const EmbeddedFile& file : provider.list_files()) {
    embedded.insert(std::string(file.key));
    // Compares addresses, not contents: the lookup must return the very entry of the list, not
    // merely one that looks the same.
    EXPECT_EQ(corvane::embedded::find_file(file.key), &file) << file.key;
    const auto plain = provider.get_file(file.key);
    ASSERT_TRUE(plain.has_value()) << file.key;
    EXPECT_EQ(*plain, read_file(dist / file.key.substr(1))) << file.key;
  }
  EXPECT_EQ(embedded, on_disk);
}

// Near misses must not be found: other case, missing or extra slash, a cut name, a folder. The key
// with a trailing zero byte is 12 characters long thanks to sv, so a comparison that stopped at
// the zero would wrongly match /index.html.
TEST(EmbeddedTable, FindsOnlyExactKeys) {
  for (const std::string_view key : {"/Index.html"sv, "index.html"sv, "/index.html/"sv, "/index.htm"sv, "/"sv, ""sv,
                                     "/index.html\0"sv, "/assets"sv, "/assets/"sv}) {
    EXPECT_EQ(corvane::embedded::find_file(key), nullptr) << key;
  }
}

struct RequestCase {
  std::string name;
  std::string request;
  std::string served_key;  // the embedded file whose bytes come back
  std::string content_type;
};

// A path with no file behind it, be it a route such as /games or a name such as /missing.js,
// expects status 200 with the entry document and type text/html, not a 404. The script, style
// sheet and font names contain hashes that change with the build, so they are looked up first.
TEST(AssetServer, AnswersRequestsOfTheWindow) {
  const std::string main_script = key_like("/main-", ".js");
  const std::string styles = key_like("/styles-", ".css");
  const std::string font = key_like("/media/roboto-latin-400-normal-", ".woff2");
  const std::string icon_font = key_like("/media/material-icons-latin-400-normal-", ".woff2");
  const std::vector<RequestCase> cases = {
      {"root", "/", "/index.html", "text/html"},
      {"empty path", "", "/index.html", "text/html"},
      {"games route", "/games", "/index.html", "text/html"},
      {"servers route", "/servers", "/index.html", "text/html"},
      {"home route", "/home", "/index.html", "text/html"},
      {"script with a query", main_script + "?v=2", main_script, "text/javascript"},
      {"script with a fragment", main_script + "#top", main_script, "text/javascript"},
      {"logo by its content", "/assets/corvane-logo.png", "/assets/corvane-logo.png", "image/png"},
      {"folder with a trailing slash", "/assets/", "/index.html", "text/html"},
      {"key differing in case", "/Index.html", "/index.html", "text/html"},
      {"missing script", "/missing.js", "/index.html", "text/html"},
      {"escaped slash", "/assets%2Fbackground.webp", "/assets/background.webp", "image/webp"},
      {"document icon", "/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"style sheet", styles, styles, "text/css"},
      {"text font", font, font, "font/woff2"},
      {"icon font", icon_font, icon_font, "font/woff2"},
      {"full address", std::string(origin) + "/games?x=1#y", "/index.html", "text/html"},
      {"full address of a file", std::string(origin) + main_script, main_script, "text/javascript"},
      {"origin alone", std::string(origin), "/index.html", "text/html"},
  };
  const EmbeddedAssetProvider provider;
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = corvane::shell::answer_asset_request(provider, c.request, origin);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.body, read_file(dist / c.served_key.substr(1)));
    // Compares the whole list, so an additional header fails the test just as a missing one does.
    EXPECT_EQ(response.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Access-Control-Allow-Origin", std::string(origin)}}));
  }
}

// Pins down the steps from address to key: drop the origin, cut at the first ? or #, decode the
// escapes, then tidy the slashes and dots. /%41%62 becomes /Ab, while incomplete escapes such as
// %zz and %4 stay as written. /%2F shows the order: it is decoded to two slashes first, which then
// collapse to the root and so to /index.html. Bytes that are not valid UTF-8 after decoding become
// the replacement character.
TEST(AssetServer, FormsKeysFromRequestedAddresses) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/./a", "/a"},
      {"//", "/index.html"},
      {"?only=query", "/index.html"},
      {"#only-fragment", "/index.html"},
      {"/a#b?c", "/a"},
      {"/%41%62", "/Ab"},
      {"/100%", "/100%"},
      {"/%zz%4", "/%zz%4"},
      {"/%C3%A9t%C3%A9", "/\xC3\xA9t\xC3\xA9"},
      {"/bad%FFbyte",
       "/bad\xEF\xBF\xBD"
       "byte"},
      {"/cut%E2%82", "/cut\xEF\xBF\xBD"},
      {"/%2F", "/index.html"},
      {"corvane://localhost/", "/index.html"},
      {"corvane://localhost/assets/x.png?v=1", "/assets/x.png"},
  };
  for (const auto& [request, key] : cases) {
    EXPECT_EQ(corvane::shell::asset_key_for(request), key) << request;
  }
}

TEST(AssetServer, PicksContentTypesByContentThenExtension) {
  // Matches no known content signature, so the cases using it are decided by the extension alone.
  // There /a.JS gets the text/html default, because extensions are compared with their case.
  const Bytes text = bytes_of("plain words");
  // The leading spaces are deliberate: markup has to be recognised after white space too.
  const Bytes html = bytes_of("  <!DOCTYPE html><html></html>");
  const Bytes png = bytes_of("\x89PNG\r\n\x1A\n....");
  // The sv suffix matters here: without it the literal would end at its first zero byte, after 5
  // of its 16 bytes, and WEBP would be lost.
  const Bytes webp = bytes_of("RIFF\x10\0\0\0WEBPVP8 "sv);
  const Bytes woff2 = bytes_of("wOF2\0\1\0\0"sv);
  const Bytes ico = Bytes{0, 0, 1, 0, 3, 0};
  struct Case {
    std::string_view key;
    Bytes body;
    std::string_view type;
  };
  const std::vector<Case> cases = {
      {"/a.js", text, "text/javascript"},
      {"/a.mjs", text, "text/javascript"},
      {"/a.css", text, "text/css"},
      {"/a.less", text, "text/css"},
      {"/a.sass", text, "text/css"},
      {"/a.styl", text, "text/css"},
      {"/a.html", text, "text/html"},
      {"/a.ico", text, "image/vnd.microsoft.icon"},
      {"/a.json", text, "application/json"},
      {"/a.jsonld", text, "application/ld+json"},
      {"/a.csv", text, "text/csv"},
      {"/a.mp4", text, "video/mp4"},
      {"/a.bin", text, "application/octet-stream"},
      {"/a.rtf", text, "application/rtf"},
      {"/a.svg", text, "image/svg+xml"},
      {"/a.txt", text, "text/plain"},
      {"/a.woff2", text, "font/woff2"},
      {"/a.woff", text, "font/woff"},
      {"/a.unknown", text, "text/html"},
      {"/no-dot", text, "text/html"},
      {"/dir.d/no-dot", text, "text/html"},
      {"/a.JS", text, "text/html"},
      // Recognised content wins over the name...
      {"/a.js", html, "text/html"},
      {"/a.txt", png, "image/png"},
      {"/a.bin", webp, "image/webp"},
      {"/a", woff2, "font/woff2"},
      {"/a.json", ico, "image/vnd.microsoft.icon"},
      // ...except for pictures named .svg, which go by their name.
      {"/a.svg", html, "image/svg+xml"},
      // "<br2" opens no HTML tag.
      {"/a.css", bytes_of("<br2 x"), "text/css"},
      {"/a.css", bytes_of("<b>bold</b>"), "text/html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(corvane::shell::asset_content_type(c.key, c.body), c.type) << c.key;
  }
}

// A table of our own, with the same decompression as the compiled-in one.
class TestProvider final : public AssetProvider {
 public:
  // std::less<> lets find() take a string_view without building a std::string for each lookup.
  std::map<std::string, Bytes, std::less<>> streams;

  std::optional<Bytes> get_file(std::string_view key) const override {
    const auto found = streams.find(key);
    if (found == streams.end()) return std::nullopt;
    // The second argument is the length of the compressed stream, since the plain length is not
    // known here. The tests still expect the whole entry document back.
    return corvane::shell::decompress_brotli(found->second, found->second.size());
  }
  std::span<const EmbeddedFile> list_files() const override { return {}; }
};

// Copies the compressed bytes out of the table so that a test can damage them. An unknown key is
// recorded as a failure and gives empty bytes instead of a null dereference.
Bytes stored(std::string_view key) {
  const EmbeddedFile* file = corvane::embedded::find_file(key);
  EXPECT_NE(file, nullptr) << key;
  return file == nullptr ? Bytes{} : Bytes(file->data.begin(), file->data.end());
}

// A file that is present but cannot be decompressed must act as if it were absent. /games has no
// exact entry, so /games.html is tried, fails to decode, and the search goes on to the entry
// document. The halved script ends there too, and its type is text/html because the type follows
// the file served, not the one requested.
TEST(AssetServer, DamagedStreamFallsThroughLikeAMissingFile) {
  const std::string main_script = key_like("/main-", ".js");
  const Bytes main_stream = stored(main_script);
  // Makes sure that half of the stream is a real cut and not an almost empty input.
  ASSERT_GT(main_stream.size(), 100u);

  TestProvider provider;
  provider.streams["/index.html"] = stored("/index.html");
  provider.streams[main_script] = Bytes(main_stream.begin(), main_stream.begin() + main_stream.size() / 2);
  provider.streams["/games.html"] = bytes_of("this is no brotli stream at all");
  const Bytes index = read_file(dist / "index.html");

  for (const std::string& request : {main_script, std::string("/games")}) {
    const auto response = corvane::shell::answer_asset_request(provider, request, origin);
    EXPECT_EQ(response.status, 200) << request;
    EXPECT_EQ(response.content_type, "text/html") << request;
    EXPECT_EQ(response.body, index) << request;
  }
}

// The entry document is the last fallback, so when it cannot be decoded either, nothing is left to
// serve and the answer is a 404 with a short plain text.
TEST(AssetServer, UnreadableEntryDocumentIsNotFound) {
  TestProvider provider;
  provider.streams["/index.html"] = Bytes{0xff, 0xff, 0xff};
  const auto response = corvane::shell::answer_asset_request(provider, "/games", origin);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_FALSE(response.body.empty());
}

// A table built by the test, files stored plain: the fallbacks do not
// depend on how the files are stored.
class PlainProvider final : public AssetProvider {
 public:
  std::map<std::string, Bytes, std::less<>> files;

  std::optional<Bytes> get_file(std::string_view key) const override {
    const auto found = files.find(key);
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  std::span<const EmbeddedFile> list_files() const override { return {}; }
};

TEST(AssetServer, FallsBackToTheHtmlFileThenTheFoldersIndexThenTheEntryDocument) {
  PlainProvider provider;
  // Each page carries its own key as title, so the body reveals which file answered. The doctype
  // lets a key without an extension, such as /exact, be recognised as HTML by its content.
  const auto page = [](std::string_view name) {
    return bytes_of("<!doctype html><title>" + std::string(name) + "</title>");
  };
  for (const char* key : {"/index.html", "/guide.html", "/docs/index.html", "/both.html", "/both/index.html", "/exact",
                          "/exact.html", "/deep/er/index.html", "/caf\xc3\xa9.html"})
    provider.files[key] = page(key);
  provider.files["/exact"] = bytes_of("<!doctype html><title>the exact key</title>");

  // For /docs the keys tried are /docs, /docs.html and /docs/index.html, and the third one exists.
  // /docs/index is answered by the second step, where .html is added to it. /caf%C3%A9 is found
  // only if the escapes are decoded before .html is added.
  struct Case {
    std::string_view request;
    std::string_view served;  // the key whose file answers
  } cases[] = {
      {"/guide", "/guide.html"},
      {"/guide.html", "/guide.html"},
      {"/guide?tab=2#top", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/deep/er", "/deep/er/index.html"},
      {"/both", "/both.html"},  // ".html" is tried before the folder's index
      {"/exact", "/exact"},     // an exact key is tried first
      {"/caf%C3%A9", "/caf\xc3\xa9.html"},
      {"/Guide", "/index.html"},  // keys are compared with their case
      {"/docs/index", "/docs/index.html"},
      {"/missing", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto response = corvane::shell::answer_asset_request(provider, c.request, origin);
    EXPECT_EQ(response.status, 200) << c.request;
    EXPECT_EQ(response.content_type, "text/html") << c.request;
    // at() throws on a key missing from the table, so a mistyped expectation cannot turn into an
    // empty body the way operator[] would allow.
    EXPECT_EQ(response.body, provider.files.at(std::string(c.served))) << c.request << " should give " << c.served;
  }
}

TEST(BrotliStream, RejectsEveryDamagedForm) {
  const Bytes good = stored(key_like("/main-", ".js"));
  const Bytes plain = read_file(dist / key_like("/main-", ".js").substr(1));
  // Establishes first that the undamaged stream decodes to the file on disk; otherwise the
  // rejections below could come from a decoder that refuses everything.
  ASSERT_EQ(corvane::shell::decompress_brotli(good), plain);

  Bytes flipped = good;
  // XOR with a nonzero value changes the byte whatever it held before.
  flipped[flipped.size() / 3] ^= 0x5a;
  Bytes trailing = good;
  // The stream itself is complete here, so this case passes only if input left over after its end
  // counts as an error.
  trailing.push_back(0);
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"first byte only", Bytes(good.begin(), good.begin() + 1)},
      {"cut in the middle", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"last byte missing", Bytes(good.begin(), good.end() - 1)},
      {"stray byte after the end", trailing},
      {"text", bytes_of("not compressed")},
  };
  for (const auto& [name, stream] : cases) {
    EXPECT_FALSE(corvane::shell::decompress_brotli(stream).has_value()) << name;
  }
  // A flipped bit is either detected or changes the content; it never passes for the file.
  const auto damaged = corvane::shell::decompress_brotli(flipped);
  EXPECT_TRUE(!damaged.has_value() || *damaged != plain);
}

}  // namespace
