#pragma once
// The page bridge's two scripts. The page's world gets `window.__QUINTELL__`; the bridge's own
// script world, which neither the page's scripts nor any frame can reach, holds the message
// handler. They talk through DOM events on the top window that carry strings.
#include <string_view>

namespace quintell::shell::gtk {

inline constexpr const char* bridge_world = "quintell-bridge";
inline constexpr const char* bridge_handler = "quintell";

// In the bridge's world. Passes each call to the handler and its answer back; delivers an
// event only while the page holds an allowed listening for it.
inline constexpr std::string_view bridge_script = R"js((() => {
  const handler = window.webkit.messageHandlers.quintell;
  const listened = new Map();
  const reply = (id, body) => window.dispatchEvent(new CustomEvent("quintell:reply", {detail: id + "\n" + body}));
  const track = (cmd, args) => {
    const event = JSON.parse(args).event;
    const n = (listened.get(event) || 0) + (cmd === "plugin:event|listen" ? 1 : -1);
    if (n > 0) listened.set(event, n); else listened.delete(event);
  };
  window.addEventListener("quintell:call", (e) => {
    if (typeof e.detail !== "string") return;
    let call;
    try { call = JSON.parse(e.detail); } catch (x) { return; }
    if (!Array.isArray(call)) return;
    const [id, cmd, args] = call;
    if (typeof id !== "number" || typeof cmd !== "string" || typeof args !== "string") return;
    handler.postMessage({cmd, args}).then((body) => {
      if (body[0] === "1" && (cmd === "plugin:event|listen" || cmd === "plugin:event|unlisten")) track(cmd, args);
      reply(id, body);
    }, (error) => reply(id, "0" + String(error && error.message || error)));
  });
  window.__quintell_deliver = (event, payload) => {
    if (listened.has(event)) window.dispatchEvent(new CustomEvent("quintell:event", {detail: event + "\n" + payload}));
  };
})();)js";

// In the page's world: the page interface.
inline constexpr std::string_view page_script = R"js((() => {
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const after = (text) => { const at = text.indexOf("\n"); return [text.slice(0, at), text.slice(at + 1)]; };
  window.addEventListener("quintell:reply", (e) => {
    if (typeof e.detail !== "string") return;
    const [id, body] = after(e.detail);
    const call = pending.get(Number(id));
    if (!call) return;
    pending.delete(Number(id));
    if (body[0] !== "1") return call.reject(body.slice(1));
    let value;
    try { value = JSON.parse(body.slice(1)); } catch (x) { return call.reject(String(x)); }
    call.resolve(value);
  });
  window.addEventListener("quintell:event", (e) => {
    if (typeof e.detail !== "string") return;
    const [event, text] = after(e.detail);
    const callbacks = listeners.get(event);
    if (!callbacks) return;
    const payload = JSON.parse(text);
    for (const callback of [...callbacks]) {
      try { callback({event, payload}); } catch (x) { setTimeout(() => { throw x; }); }
    }
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (x) { return reject(String(x)); }
    const id = next++;
    pending.set(id, {resolve, reject});
    window.dispatchEvent(new CustomEvent("quintell:call", {detail: JSON.stringify([id, String(command), text === undefined ? "{}" : text])}));
  });
  const unlisten = async (event, callback) => {
    await invoke("plugin:event|unlisten", {event});
    const callbacks = listeners.get(event);
    if (callbacks) callbacks.delete(callback);
  };
  const listen = async (event, callback) => {
    await invoke("plugin:event|listen", {event});
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return () => unlisten(event, callback);
  };
  Object.defineProperty(window, "__QUINTELL__", {value: Object.freeze({invoke, listen, unlisten})});
})();)js";

}  // namespace quintell::shell::gtk
