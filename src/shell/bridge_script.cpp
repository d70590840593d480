/*
 * Builds the content manager with the page's script already added, so it is there from the first
 * document loaded.
 */
#include "shell/bridge_script.hpp"

namespace corvane::shell {

WebKitUserContentManager* new_bridge_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // WebKit reads this list up to the null.
  const char* allowed[] = {"corvane://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

}  // namespace corvane::shell
