// Answers the web view's requests for the app's own addresses from the
// embedded front-end files.
#pragma once

#include <webkit2/webkit2.h>

namespace corvane::shell {

void answer_app_scheme_request(WebKitURISchemeRequest* request, gpointer);

}  // namespace corvane::shell
