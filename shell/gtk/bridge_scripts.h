#pragma once
// The page bridge's two scripts. The page's world gets `window.__QUINTELL__`; the bridge's own
// script world, which neither the page's scripts nor any frame can reach, holds the message
// handler. They talk through DOM events on the top window that carry strings.
#include <optional>
#include <string>
#include <string_view>

namespace quintell::shell::gtk {

inline constexpr const char* bridge_world = "quintell-bridge";
inline constexpr const char* bridge_handler = "quintell";

// In the bridge's world. Passes each call to the handler and its answer back; delivers an
// event only while the page holds an allowed listening for it. A call arrives as
// "<id>\n<message>" and the message goes to the handler as it is (`split_page_call` reads it):
// one string each way, so that neither world parses or rebuilds what the other wrote, and
// WebKit passes a string, where an object costs a structured clone in both processes.
inline constexpr std::string_view bridge_script = R"js((() => {
  const handler = window.webkit.messageHandlers.quintell;
  const listened = new Map();
  // One event object carries every reply, and one every call (in the page's world): a DOM event
  // made per call costs more than the rest of the bridge's scripts. One still being dispatched
  // (phase other than NONE: a call made by a listener of another) gives way to a new one.
  const replyEvent = new CustomEvent("quintell:reply");
  const reply = (id, body) => {
    const e = replyEvent.eventPhase === 0 ? replyEvent : new CustomEvent("quintell:reply");
    e.initCustomEvent("quintell:reply", false, false, id + "\n" + body);
    window.dispatchEvent(e);
  };
  const listen = "plugin:event|listen\n", unlisten = "plugin:event|unlisten\n";
  const track = (message) => {
    const on = message.startsWith(listen);
    if (!on && !message.startsWith(unlisten)) return;
    const event = JSON.parse(message.slice((on ? listen : unlisten).length)).event;
    const n = (listened.get(event) || 0) + (on ? 1 : -1);
    if (n > 0) listened.set(event, n); else listened.delete(event);
  };
  window.addEventListener("quintell:call", (e) => {
    const call = e.detail;
    if (typeof call !== "string") return;
    const at = call.indexOf("\n");
    if (at < 1) return;
    const id = call.slice(0, at), message = call.slice(at + 1);
    handler.postMessage(message).then((body) => {
      if (body[0] === "1") track(message);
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
  const callEvent = new CustomEvent("quintell:call");
  const after = (text) => { const at = text.indexOf("\n"); return [text.slice(0, at), text.slice(at + 1)]; };
  window.addEventListener("quintell:reply", (e) => {
    const text = e.detail;
    if (typeof text !== "string") return;
    const at = text.indexOf("\n");
    const id = Number(text.slice(0, at));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (text[at + 1] !== "1") return call.reject(text.slice(at + 2));
    let value;
    try { value = JSON.parse(text.slice(at + 2)); } catch (x) { return call.reject(String(x)); }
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
  // A backslash or line feed in the command goes as \\ or \n: the first line feed ends it.
  const escape = (command) => /[\\\n]/.test(command) ? command.replace(/[\\\n]/g, (c) => c === "\n" ? "\\n" : "\\\\") : command;
  const invoke = (command, args) => new Promise((resolve, reject) => {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (x) { return reject(String(x)); }
    const id = next++;
    pending.set(id, {resolve, reject});
    const detail = id + "\n" + escape(String(command)) + "\n" + (text === undefined ? "{}" : text);
    const e = callEvent.eventPhase === 0 ? callEvent : new CustomEvent("quintell:call");
    e.initCustomEvent("quintell:call", false, false, detail);
    window.dispatchEvent(e);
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

// A call as the bridge's world passes it on: the command, with a backslash or line feed in it
// written "\\" or "\n", a line feed, then the arguments' text as the page wrote it. None when
// the message is no such call (a page may dispatch its own events with any text).
struct PageMessage {
  std::string command;
  std::string args;
};
std::optional<PageMessage> split_page_call(std::string_view message);

}  // namespace quintell::shell::gtk
