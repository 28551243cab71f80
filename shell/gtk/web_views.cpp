// Windows with their web views and shortcuts, the page bridge, events to pages and the local pages.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge_scripts.h"
#include "desktop_config/local_path.h"
#include "gtk_backend.h"
#include "quintell/log.h"

namespace quintell::shell::gtk {
namespace {

// Picks the type by the key's suffix, taking the first entry that matches. "app/main.js" gives
// text/javascript, while a key with no listed suffix, or a ".PNG" one (the match is
// case-sensitive), falls back to application/octet-stream.
std::string_view mime_type(std::string_view key) {
  struct Type {
    std::string_view extension, mime;
  };
  static constexpr Type types[] = {{".html", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
                                   {".svg", "image/svg+xml"},    {".png", "image/png"},      {".json", "application/json"},
                                   {".ico", "image/x-icon"},     {".woff2", "font/woff2"},   {".txt", "text/plain"}};
  for (auto t : types)
    if (key.ends_with(t.extension)) return t.mime;
  return "application/octet-stream";
}

// Handler for the local scheme. It resolves the request path against the backend's assets and
// finishes with the bytes and a type from mime_type, or with G_IO_ERROR_NOT_FOUND when nothing
// resolves.
void serve_local_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  auto asset = config::resolve_local_asset(backend->assets(), webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The size is read before the move. The bytes are moved onto the heap, so the GBytes can borrow
  // their buffer without a copy and delete them through the free function when its last reference
  // goes.
  auto size = asset->bytes.size();
  auto* bytes = new config::Bytes(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), size, [](gpointer b) { delete static_cast<config::Bytes*>(b); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  webkit_uri_scheme_request_finish(request, stream, gint64(size), std::string(mime_type(asset->key)).c_str());
  // The request and the stream keep their own references, so both local ones are dropped once
  // finish has been called.
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Replies on the main thread, once; the page's promise settles with it.
void reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& text) {
  // The status travels as a leading character: a success with "done" is sent as "1done", and a
  // failure with "no" as "0no".
  std::string body = (ok ? "1" : "0") + text;
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  // Built from bytes with an explicit size, so text that contains NUL characters arrives whole.
  GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes));
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value.get());
}

// The message as bytes, NUL characters included: a C string would end "vcam_status\0x" at the
// NUL and let a name that is no command pass the permissions check as one.
std::optional<PageMessage> read_page_call(JSCValue* message) {
  // Any JavaScript value other than a string counts as malformed.
  if (!jsc_value_is_string(message)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // A null buffer is read as an empty view; it has no line feed, so splitting it fails.
  auto call = split_page_call(std::string_view(data ? data : "", data ? size : 0));
  g_bytes_unref(bytes);
  return call;
}

// A call of the page, as the bridge's world passed it on.
gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* message_reply, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  JSCContext* context = jsc_value_get_context(message);
  auto call = read_page_call(message);
  // A malformed call is answered at once on this thread, and TRUE still marks the message as
  // handled.
  if (!call) {
    reply(message_reply, context, false, "malformed call");
    return TRUE;
  }
  // The calling page's address at the time of the call; a view with no URI gives an empty string.
  const char* uri = webkit_web_view_get_uri(win->view);

  // The reply and the context are referenced because the answer may come later and from another
  // thread. Each reference is released in send, right after the single reply.
  webkit_script_message_reply_ref(message_reply);
  g_object_ref(context);
  auto* backend = win->backend;
  // answer may run on any thread. Off the main thread, it posts send to the main loop, so reply
  // always runs on the main thread.
  auto answer = [backend, message_reply, context](bool ok, std::string text) {
    auto send = [message_reply, context, ok, text = std::move(text)] {
      reply(message_reply, context, ok, text);
      webkit_script_message_reply_unref(message_reply);
      g_object_unref(context);
    };
    // A call answered after the loop ended stays unanswered: the page is going away.
    if (backend->on_main_thread())
      send();
    else
      backend->post(send);
  };
  // Nothing is answered here; the call settles only when something that page_call hands it to
  // invokes answer.
  backend->events().page_call(
      PageCall{win->label, uri ? uri : "", std::move(call->command), std::move(call->args), std::move(answer)});
  // TRUE tells WebKit that this handler replies itself, later, through message_reply.
  return TRUE;
}

// window.open: the address goes to the handler, and no web view is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // Returning nullptr means no web view is created. The address goes only to on_new_window, when
  // one is set.
  auto* win = static_cast<GtkWin*>(data);
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (win->on_new_window && uri) win->on_new_window(uri);
  return nullptr;
}

// A page may not go to the application's own pages, which may call every command: that road
// is the application's alone.
gboolean judge_navigation(GtkWin* win, WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  const char* to = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* from = webkit_web_view_get_uri(win->view);
  // The window's first load is the application's: no page exists yet that could start one.
  const bool by_application = std::exchange(win->application_load, false);
  // by_application is true only for the first navigation decision after build_window sets
  // application_load, because exchange clears the flag whatever the outcome. Missing addresses are
  // passed as empty strings. FALSE leaves the decision to WebKit's default handling.
  if (navigation_allowed(to ? to : "", from ? from : "", by_application)) return FALSE;
  log::warn("quintell_desktop", "navigation from {} to {} refused: only the application opens its own pages",
            from ? from : "", to ? to : "");
  // Ignoring cancels the navigation, and TRUE stops any further handling of this decision.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A link meant for a new window (target=_blank): the same, and the navigation is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return judge_navigation(win, decision);
  // Response decisions, and any other type, go to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The decision is ignored before the handler runs, so the address reaches on_new_window and
  // never loads in this view.
  webkit_policy_decision_ignore(decision);
  if (win->on_new_window && uri) win->on_new_window(uri);
  return TRUE;
}

// Returns TRUE, which keeps the window open, only when a listener called prevent_close. With no
// window_event listener the close goes ahead.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  WindowEvent event{.kind = WindowEvent::Kind::close_requested};
  if (win->backend->events().window_event) win->backend->events().window_event(win->label, event);
  return event.close_prevented;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Keeps minimized in step with the iconified bit on every state change; FALSE lets other
  // handlers see the event.
  static_cast<GtkWin*>(data)->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  // forget_window disconnects every handler that holds win before it erases, and so frees, the
  // entry.
  win->backend->forget_window(win);
}

// The key of an accelerator ("Q", "F5", "PageUp") as GTK names it.
guint keyval_of(const std::string& key) {
  // A single character is lowered first, so "Q" gives the keyval of q.
  if (key.size() == 1) return gdk_unicode_to_keyval(g_ascii_tolower(key[0]));
  static constexpr std::pair<std::string_view, const char*> names[] = {
      {"space", "space"}, {"tab", "Tab"},           {"enter", "Return"},      {"return", "Return"},
      {"escape", "Escape"}, {"esc", "Escape"},      {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"}, {"home", "Home"},       {"end", "End"},           {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},      {"down", "Down"},         {"left", "Left"},
      {"right", "Right"},  {"plus", "plus"},        {"minus", "minus"}};
  std::string lower(key);
  for (auto& c : lower) c = g_ascii_tolower(c);
  // Names match case-insensitively: "PageUp" lowers to "pageup" and maps to Page_Up.
  for (auto [name, keyval] : names)
    if (lower == name) return gdk_keyval_from_name(keyval);
  // Any other name is read as a function key: "f5" becomes "F5".
  lower[0] = 'F';
  return gdk_keyval_from_name(lower.c_str());
}

gboolean on_shortcut(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return TRUE;
}

// The window's accelerators come before its web view: a page cannot take these keys.
void add_shortcuts(GtkWindow* window, const std::vector<WindowShortcut>& shortcuts) {
  // A window without shortcuts gets no accelerator group.
  if (shortcuts.empty()) return;
  GtkAccelGroup* group = gtk_accel_group_new();
  for (const auto& shortcut : shortcuts) {
    auto keys = parse_accelerator(shortcut.accelerator);
    if (!keys) continue;  // the shell refuses the window first
    // Each flag the parser set adds one modifier: primary and shift together give GDK_CONTROL_MASK
    // | GDK_SHIFT_MASK.
    auto mods = GdkModifierType((keys->primary ? GDK_CONTROL_MASK : 0) | (keys->shift ? GDK_SHIFT_MASK : 0) |
                                (keys->alt ? GDK_MOD1_MASK : 0) | (keys->super ? GDK_SUPER_MASK : 0));
    // Each shortcut gets its own heap copy of on_press, deleted by the closure's finalize notifier
    // when the closure is released.
    GClosure* closure = g_cclosure_new(G_CALLBACK(on_shortcut), new std::function<void()>(shortcut.on_press),
                                       [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); });
    // The keyval is lowered, so an upper-case key name binds the same key as its lower-case form.
    gtk_accel_group_connect(group, gdk_keyval_to_lower(keyval_of(keys->key)), mods, GtkAccelFlags(0), closure);
  }
  gtk_window_add_accel_group(window, group);
  // The window holds the group from here on, so the local reference is dropped.
  g_object_unref(group);
}

// Makes a new content manager for each window. The bridge script is added in bridge_world and the
// page script in the page's own world, both at document start. The caller owns the returned
// reference.
WebKitUserContentManager* bridge_content() {
  auto* content = webkit_user_content_manager_new();
  // Top frame only: iframes, whatever their origin, get neither the handler's world script
  // nor the page interface.
  auto* bridge = webkit_user_script_new_for_world(std::string(bridge_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr, nullptr);
  auto* page = webkit_user_script_new(std::string(page_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(page);
  // Registered in bridge_world, so only script running in that world can post to the handler, with
  // a reply.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler, bridge_world);
  return content;
}

}  // namespace

// The command runs up to the first line feed. A backslash followed by n becomes a line feed, and
// two backslashes become one. Everything after that line feed is the arguments text, unparsed:
// backslash, n, "b", line feed, "{}" gives a command of line feed plus "b" and arguments "{}". A
// message with no line feed, a lone trailing backslash or any other escape gives nullopt.
std::optional<PageMessage> split_page_call(std::string_view message) {
  auto end = message.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  PageMessage call;
  call.command.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    char c = message[i];
    if (c == '\\') {
      // A backslash as the command's last character has nothing to escape.
      if (++i == end) return std::nullopt;
      if (message[i] == 'n')
        c = '\n';
      else if (message[i] != '\\')
        return std::nullopt;
    }
    call.command.push_back(c);
  }
  call.args = message.substr(end + 1);
  return call;
}

Result<void> GtkBackend::build_window(const WindowSettings& settings) {
  // Labels are unique, and a duplicate fails before anything is created.
  if (windows_.contains(settings.label)) return fail(fmt::format("a window labelled {} already exists", settings.label));
  // The web context and the local scheme are set up on the first window and shared by every later
  // one. Marking the scheme secure makes its pages a secure context.
  if (!web_context_) {
    web_context_.reset(webkit_web_context_new());
    // this is the scheme handler's data, so the backend must outlive the web context.
    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(local_scheme).c_str(), serve_local_page, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_.get()),
                                                          std::string(local_scheme).c_str());
  }

  auto win = std::make_unique<GtkWin>(GtkWin{this, settings.label, nullptr, nullptr, nullptr, settings.on_new_window});
  win->content = bridge_content();
  win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                           win->content, nullptr));
  // The view holds the content manager from here on.
  g_object_unref(win->content);
  if (settings.user_agent)
    webkit_settings_set_user_agent(webkit_web_view_get_settings(win->view), settings.user_agent->c_str());

  win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (app_) gtk_window_set_application(GTK_WINDOW(win->window), app_.get());
  gtk_window_set_title(GTK_WINDOW(win->window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win->window), int(settings.width), int(settings.height));
  // The minimum size is set on the view and the default size on the window.
  gtk_widget_set_size_request(GTK_WIDGET(win->view), int(settings.min_width), int(settings.min_height));
  if (icon_)
    if (GdkPixbuf* icon = pixbuf_of(*icon_)) {
      gtk_window_set_icon(GTK_WINDOW(win->window), icon);
      g_object_unref(icon);
    }
  gtk_container_add(GTK_CONTAINER(win->window), GTK_WIDGET(win->view));
  add_shortcuts(GTK_WINDOW(win->window), settings.shortcuts);

  // The GtkWin is on the heap, so this pointer stays valid after the move into windows_. It is the
  // user data of every handler below, all of which forget_window disconnects.
  auto* data = win.get();
  g_signal_connect(win->content, (std::string("script-message-with-reply-received::") + bridge_handler).c_str(),
                   G_CALLBACK(on_page_call), data);
  g_signal_connect(win->view, "create", G_CALLBACK(on_create), data);
  g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(win->window, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(win->window, "window-state-event", G_CALLBACK(on_window_state), data);
  g_signal_connect(win->window, "destroy", G_CALLBACK(on_destroy), data);

  // Set right before the first load, so that judge_navigation treats exactly this navigation as
  // the application's own.
  win->application_load = true;
  webkit_web_view_load_uri(win->view, settings.url.c_str());
  gtk_widget_show_all(win->window);
  windows_.emplace(settings.label, std::move(win));
  return {};
}

void GtkBackend::forget_window(GtkWin* win) {
  g_signal_handlers_disconnect_by_data(win->content, win);
  g_signal_handlers_disconnect_by_data(win->view, win);
  g_signal_handlers_disconnect_by_data(win->window, win);
  // Erases only when the map still holds this very object under its label, so an entry rebuilt
  // under the same label is left alone.
  if (auto it = windows_.find(win->label); it != windows_.end() && it->second.get() == win) windows_.erase(it);
}

bool GtkBackend::has_window(std::string_view label) const { return windows_.contains(label); }

WebKitWebView* GtkBackend::web_view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}

Result<void> GtkBackend::window_action(std::string_view label, WindowAction action) {
  auto it = windows_.find(label);
  // An unknown label fails; every known one gets exactly one GTK call.
  if (it == windows_.end()) return fail(fmt::format("no window labelled {}", label));
  auto* window = GTK_WINDOW(it->second->window);
  switch (action) {
    case WindowAction::show: gtk_widget_show(GTK_WIDGET(window)); break;
    case WindowAction::hide: gtk_widget_hide(GTK_WIDGET(window)); break;
    case WindowAction::unminimize: gtk_window_deiconify(window); break;
    case WindowAction::focus: gtk_window_present(window); break;
    case WindowAction::minimize: gtk_window_iconify(window); break;
  }
  return {};
}

bool GtkBackend::window_visible(std::string_view label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && gtk_widget_get_visible(it->second->window);
}

// With a label, only that window's view runs the script; without one, every window does. The
// typeof guard skips pages that have no __quintell_deliver. Payload bytes that are not valid UTF-8
// are replaced instead of making the dump throw.
void GtkBackend::emit(const std::optional<std::string>& label, std::string_view event, const std::string& payload) {
  // Both go in as string literals; the name was checked to hold no quote or line feed.
  auto script = fmt::format("typeof __quintell_deliver === 'function' && __quintell_deliver({}, {})",
                            nlohmann::json(event).dump(), nlohmann::json(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  for (auto& [name, win] : windows_) {
    if (label && name != *label) continue;
    // The script runs in bridge_world, and no completion callback is given, so its result is never
    // read.
    webkit_web_view_evaluate_javascript(win->view, script.c_str(), gssize(script.size()), bridge_world, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace quintell::shell::gtk
