/*
 * Turns a requested address into bytes, a status and a content type. asset_key_for reduces the
 * address to a table key; answer_asset_request tries that key and then its fallbacks against the
 * provider, whose embedded form finds the file and runs it through decompress_brotli. A missing
 * file and a damaged one look the same to that loop, which moves on to the next candidate. The
 * type is settled from the decompressed bytes first and the requested key second. No state is kept
 * between requests.
 */
#include "shell/asset_server.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "os/utf8.hpp"

namespace corvane::shell {

namespace {

constexpr std::string_view entry_document = "/index.html";
constexpr std::size_t step = 4096;

// ---- address to key ------------------------------------------------------

std::string_view path_of(std::string_view requested) {
  // A full URI: skip "scheme://authority".
  if (const auto scheme_end = requested.find("://");
      scheme_end != std::string_view::npos && requested.find_first_of("/?#") > scheme_end) {
    const auto path_start = requested.find_first_of("/?#", scheme_end + 3);
    requested = path_start == std::string_view::npos ? std::string_view{} : requested.substr(path_start);
  }
  return requested.substr(0, requested.find_first_of("?#"));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass, so "%2541" becomes "%41" and is not decoded again. A broken or cut-off
// escape, such as "%zz" or a final "%4", is copied as it stands. The result may hold arbitrary
// bytes; asset_key_for passes it through os::lossy_utf8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// ---- content types -------------------------------------------------------

bool starts_with_bytes(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

bool is_html_start(std::span<const std::uint8_t> data) {
  std::size_t i = 0;
  if (starts_with_bytes(data, "\xEF\xBB\xBF")) i = 3;
  while (i < data.size() &&
         (data[i] == 0x09 || data[i] == 0x0A || data[i] == 0x0C || data[i] == 0x0D || data[i] == 0x20)) {
    ++i;
  }
  static constexpr std::array<std::string_view, 17> tags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (const std::string_view tag : tags) {
    // One byte beyond the tag is needed for the check below, so a body of just "<p" is not HTML.
    // `i` never passes data.size(), so the subtraction cannot wrap.
    if (data.size() - i <= tag.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      const auto c = static_cast<char>(data[i + k]);
      same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) == tag[k];
    }
    // The tag must end here: "<b>" or "<b " is HTML, "<br2" is not "<B".
    if (same && (data[i + tag.size()] == 0x20 || data[i + tag.size()] == 0x3E)) return true;
  }
  return false;
}

// Recognised by the first bytes; nothing for text and for unknown content.
std::optional<std::string_view> sniffed_type(std::span<const std::uint8_t> data) {
  struct Signature {
    std::string_view prefix;
    std::string_view type;
  };
  // The icon prefixes give their length because they contain zero bytes: built from the plain
  // literal, the view would stop at the first zero, be empty and match every file.
  static constexpr std::array<Signature, 9> signatures = {{
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "image/vnd.microsoft.icon"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BM", "image/bmp"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
  }};
  for (const auto& signature : signatures) {
    if (starts_with_bytes(data, signature.prefix)) return signature.type;
  }
  if (data.size() >= 12 && starts_with_bytes(data, "RIFF") && std::memcmp(data.data() + 8, "WEBPVP", 6) == 0) {
    return "image/webp";
  }
  if (is_html_start(data)) return "text/html";
  return std::nullopt;
}

// Only the last path part is searched for a dot, so "/v1.2/about" counts as having no extension.
// That case and an unknown extension both give text/html; the comparison is case-sensitive, so
// "JS" is unknown too.
std::string_view type_by_extension(std::string_view key) {
  const auto last_slash = key.rfind('/');
  const std::string_view name = last_slash == std::string_view::npos ? key : key.substr(last_slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view extension = name.substr(dot + 1);
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Entry, 18> table = {{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
  }};
  for (const auto& entry : table) {
    if (entry.extension == extension) return entry.type;
  }
  return "text/html";
}

}  // namespace

// ---- provider --------------------------------------------------------------

std::optional<Bytes> decompress_brotli(std::span<const std::uint8_t> stream, std::size_t size_hint) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  Bytes out;
  out.reserve(size_hint);
  std::size_t offset = 0;
  for (;;) {
    const std::size_t chunk = std::min(step, stream.size() - offset);
    const std::uint8_t* next_in = stream.data() + offset;
    std::size_t available_in = chunk;
    BrotliDecoderResult result;
    do {
      // Decode straight into the result, one step of output at a time.
      const std::size_t used = out.size();
      out.resize(used + step);
      std::uint8_t* next_out = out.data() + used;
      std::size_t available_out = step;
      result =
          BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      // Cuts off the unfilled tail, so `out` holds only decoded bytes and the next call appends
      // right after them. With 1000 bytes of room left over, 3096 of the 4096 stay.
      out.resize(used + step - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only what the decoder consumed; bytes left unread after the stream's end keep
    // `offset` short of the size, which the check below relies on.
    offset += chunk - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the stored data is not what was written.
      if (offset != stream.size()) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input: none left means the stream was cut short.
    if (offset >= stream.size()) return std::nullopt;
  }
}

std::optional<Bytes> EmbeddedAssetProvider::get_file(std::string_view key) const {
  const embedded::EmbeddedFile* file = embedded::find_file(key);
  if (file == nullptr) return std::nullopt;
  return decompress_brotli(file->data, file->data.size());
}

std::span<const embedded::EmbeddedFile> EmbeddedAssetProvider::list_files() const { return embedded::all_files(); }

// ---- request ---------------------------------------------------------------

std::string asset_key_for(std::string_view requested) {
  std::string_view path = path_of(requested);
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding comes after the query is cut and before the split, so "%3F" stays part of a name
  // while "%2F" separates parts.
  const std::string decoded = os::lossy_utf8(percent_decode(path));
  if (decoded.empty()) return std::string(entry_document);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  // "/" followed by the path's parts: empty and "." parts name nothing.
  std::string key;
  key.reserve(rest.size() + 1);
  std::size_t start = 0;
  // `start` may equal the size, for an empty last part; clamping npos to the size makes end + 1
  // pass it and end the loop. "a//./b" yields "/a/b"; ".." is kept as an ordinary part.
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  return key.empty() ? std::string(entry_document) : key;
}

std::string asset_content_type(std::string_view key, std::span<const std::uint8_t> body) {
  // An SVG that opens with a comment, "<!-- ", would be sniffed as text/html and not as an image.
  if (!key.ends_with(".svg")) {
    if (const auto sniffed = sniffed_type(body)) return std::string(*sniffed);
  }
  return std::string(type_by_extension(key));
}

AssetResponse answer_asset_request(const AssetProvider& provider, std::string_view requested,
                                   std::string_view window_origin) {
  const std::string key = asset_key_for(requested);
  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));
  // For "/settings" these are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html"; the first readable one wins. The status stays 200 even for the entry document,
  // so an unknown address loads the start page. The type below is asked for `key`, not for the
  // candidate found: the extension that counts is the requested one.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", std::string(entry_document)};
  for (const std::string& candidate : candidates) {
    if (auto body = provider.get_file(candidate)) {
      response.body = std::move(*body);
      // A content security policy would be added to HTML documents here; none is configured.
      response.content_type = asset_content_type(key, response.body);
      return response;
    }
  }
  // Only an unreadable entry document gets here.
  response.status = 404;
  response.content_type = "text/plain";
  const std::string_view text = "The launcher's pages are missing from this program.";
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace corvane::shell
