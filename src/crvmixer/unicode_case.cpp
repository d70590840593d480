#include "crvmixer/unicode_case.hpp"

#include <memory>
#include <stdexcept>

#include <unicode/ucasemap.h>

namespace corvane::crvmixer {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale gives the default mapping, free of Turkish or Lithuanian
// rules. A case map must not be shared between threads, so each thread keeps
// its own.
UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", 0, &status));
    if (U_FAILURE(status))
      throw std::runtime_error(std::string("Unicode case mapping unavailable: ") + u_errorName(status));
    return opened;
  }();
  return map.get();
}

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, Mapper mapper) {
  if (text.empty()) return {};
  if (text.size() > INT32_MAX / 4) throw std::length_error("text too long for case mapping");
  const auto length = static_cast<int32_t>(text.size());
  // Full mapping grows a character by at most a factor of three.
  std::string out(text.size() * 3 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = mapper(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(written), '\0');
    status = U_ZERO_ERROR;
    written = mapper(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
  }
  if (U_FAILURE(status)) throw std::runtime_error(std::string("Unicode case mapping failed: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

std::string to_upper_full(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }
std::string to_lower_full(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

}  // namespace corvane::crvmixer
