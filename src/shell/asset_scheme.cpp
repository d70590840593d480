/*
 * Turns one web view request into a finished response: the answer is computed without GTK, then
 * its body, status, content type and headers are wrapped in WebKit objects and handed back before
 * the function returns.
 */
#include "shell/asset_scheme.hpp"

#include "shell/asset_server.hpp"
#include "shell/main_window.hpp"

namespace corvane::shell {

void answer_app_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  static const EmbeddedAssetProvider provider;
  const auto answer = answer_asset_request(provider, webkit_uri_scheme_request_get_uri(request), app_origin);
  // g_bytes_new copies the body, so the stream stays readable after `answer` is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Takes over `headers`, so they are not released below with the others.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace corvane::shell
