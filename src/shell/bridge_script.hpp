// The page side of the bridge, injected into the app's own top-level documents.
#pragma once

#include <webkit2/webkit2.h>

namespace corvane::shell {

// A new content manager for the window's web view, with bridge_script
// injected at the start of the app's own top-level documents (the
// corvane:// scheme), never into frames or other origins. The caller owns
// the reference; the page bridge listens on it.
WebKitUserContentManager* new_bridge_content_manager();

// Defines window.__CORVANE_BRIDGE__: invoke(command, args), call(service,
// operation, args) and listen(event, handler). Every answer travels as a JSON
// text that the page parses: results are data, never script.
inline constexpr const char* bridge_script = R"JS(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!handler || window.__CORVANE_BRIDGE__) return;
  const listeners = new Map();
  let nextListener = 1;
  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 1) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  };
  // A late answer may come as the message of a rejection (the host has no
  // script context left to build a value in): the same JSON text.
  const answerIn = (text) => {
    try {
      const reply = JSON.parse(text);
      if (reply !== null && typeof reply === 'object' && typeof reply.ok === 'boolean') return reply;
    } catch (notJson) {}
    return null;
  };
  const send = async (message) => {
    let reply;
    try {
      reply = JSON.parse(await handler.postMessage(JSON.stringify(message)));
    } catch (failure) {
      reply = answerIn(failure && failure.message);
      if (reply === null) throw failure;
    }
    if (reply.ok) return reply.value;
    throw reply.error;
  };
  const bridge = {
    invoke(command, args) {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        return send({ kind: 'command', command: String(command), raw: toBase64(bytes) });
      }
      return send({ kind: 'command', command: String(command), args: args === undefined ? {} : args });
    },
    call(service, operation, args) {
      return send({ kind: 'platform', service: String(service), operation: String(operation), args: args === undefined ? {} : args });
    },
    async listen(event, callback) {
      await send({ kind: 'platform', service: 'event', operation: 'listen', args: { event: String(event) } });
      const id = nextListener;
      nextListener += 1;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, callback);
      return () => {
        const forEvent = listeners.get(event);
        if (forEvent) forEvent.delete(id);
      };
    },
    deliver(event, payloadText) {
      const forEvent = listeners.get(event);
      if (!forEvent) return;
      const payload = JSON.parse(payloadText);
      for (const callback of Array.from(forEvent.values())) {
        try { callback({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  };
  Object.defineProperty(window, '__CORVANE_BRIDGE__', { value: Object.freeze(bridge), enumerable: false, configurable: false, writable: false });
})();
)JS";

}  // namespace corvane::shell
