#include "shell/asset_scheme.hpp"

#include <string>

#include "shell/main_window.hpp"

namespace corvane::shell {

namespace {

const char* fallback_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvane Launcher</title></head>"
    "<body style=\"background:#15171c;color:#eee\"><p>Corvane Launcher</p></body></html>";

}  // namespace

void answer_app_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string body = fallback_page;
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace corvane::shell
