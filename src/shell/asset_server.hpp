// Serves the embedded front-end files to the web view: which file a requested
// address gets, with which content type. Free of GTK, so the whole answer can
// be checked without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/embedded_files.hpp"

namespace corvane::shell {

using Bytes = std::vector<std::uint8_t>;

// Where the asset server takes the files from.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The file's plain bytes; nothing when the key is absent or its stream is damaged.
  virtual std::optional<Bytes> get_file(std::string_view key) const = 0;
  // Every key with its stored (compressed) data.
  virtual std::span<const embedded::EmbeddedFile> list_files() const = 0;
};

// The table compiled into the program. Keeps nothing: every call decompresses
// again, so calls from several threads share no state.
class EmbeddedAssetProvider final : public AssetProvider {
 public:
  std::optional<Bytes> get_file(std::string_view key) const override;
  std::span<const embedded::EmbeddedFile> list_files() const override;
};

// One whole Brotli stream; nothing when it is truncated, damaged or followed by
// stray bytes. `size_hint` is the first capacity of the result.
std::optional<Bytes> decompress_brotli(std::span<const std::uint8_t> stream, std::size_t size_hint = 0);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  Bytes body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The table key that a requested address (a full URI or its path) names: query
// and fragment dropped, one trailing "/" removed, percent-escapes decoded, and
// the empty path taken as the entry document.
std::string asset_key_for(std::string_view requested);

// The content type of `body` served for `key`: by content where its first bytes
// are recognised, else by the key's extension (".svg" always by extension).
std::string asset_content_type(std::string_view key, std::span<const std::uint8_t> body);

// The answer to one request of the window whose origin is `window_origin`
// (such as "corvane://localhost"). A missing or damaged file falls through to
// the entry document; only when that too is unreadable is the answer 404.
AssetResponse answer_asset_request(const AssetProvider& provider, std::string_view requested,
                                   std::string_view window_origin);

}  // namespace corvane::shell
