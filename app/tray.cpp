/*
 * Builds the tray menu from the last session report and the camera status, and turns chosen items
 * into actions. With no report, build_tray_menu makes a disabled sign-in hint; otherwise it makes
 * status lines, actions for the session status and a persona submenu, and every menu ends with
 * open and quit. create_tray installs the signed-out menu, and refresh_tray_menu rebuilds it from
 * the report kept in the app's TrayModel. on_tray_menu_event shows the main window, requests exit,
 * or sends a tray-command event to the main window.
 */
#include "app/tray.h"

#include "quintell/log.h"

namespace quintell::desktop {

namespace {

constexpr std::string_view tray_id = "main";
constexpr std::string_view log_target = "quintell_desktop::tray";

using Entry = shell::MenuEntry;

// Every row is built here; checked and accelerator keep the Entry defaults unless they are set
// afterwards.
Entry entry(Entry::Kind kind, std::string id, std::string text, bool enabled) {
  Entry made;
  made.kind = kind;
  made.id = std::move(id);
  made.text = std::move(text);
  made.enabled = enabled;
  return made;
}
Entry item(std::string id, std::string text, bool enabled) {
  return entry(Entry::Kind::item, std::move(id), std::move(text), enabled);
}
Entry check(std::string id, std::string text, bool enabled, bool checked) {
  Entry made = entry(Entry::Kind::check, std::move(id), std::move(text), enabled);
  made.checked = checked;
  return made;
}
Entry separator() { return entry(Entry::Kind::separator, {}, {}, true); }
Entry quit_item() {
  Entry quit = item("quit", "Quit Pelmora", true);
  quit.accelerator = "CmdOrCtrl+Q";
  return quit;
}

// busy wins over any status, so a busy live session reads working. Statuses are compared exactly,
// so a missing status or Live reads off.
std::string session_line(const SessionState& report) {
  if (report.busy) return "Session: working\u2026";
  if (report.status == "backstage") return "Session: backstage";
  if (report.status == "idle") return "Session: waiting for a GPU\u2026";
  if (report.status == "live") return "Session: live";
  return "Session: off";
}

std::string camera_line(const vcam::VcamStatus& status) {
  using State = vcam::VcamStatus::State;
  switch (status.state) {
    case State::idle: return "Pelmora Camera: placeholder";
    case State::connecting:
    case State::waiting_for_persona: return "Pelmora Camera: connecting\u2026";
    case State::streaming: return "Pelmora Camera: showing your persona";
    case State::error: return "Pelmora Camera: error (open Pelmora)";
  }
  // Reached only for a state value outside the listed cases, which is shown as the placeholder.
  return "Pelmora Camera: placeholder";
}

std::vector<Entry> action_items(const SessionState& report) {
  // Every action is disabled while busy. The status only decides which ids appear, and these ids
  // must match the ones on_tray_menu_event handles.
  const bool enabled = !report.busy;
  if (report.status == "live") return {item("stop", "End Stream", enabled)};
  if (report.status == "idle") return {item("stop", "Leave Queue", enabled)};
  if (report.status == "backstage") return {item("go_live", "Go Live", enabled), item("stop", "Stop Session", enabled)};
  return {item("start", "Start Session", enabled)};
}

// The signed-in menu down to the persona submenu.
std::vector<Entry> session_entries(const SessionState& report, const vcam::VcamStatus& status) {
  std::vector<Entry> entries{item("info", session_line(report), false), item("info-cam", camera_line(status), false),
                             separator()};
  for (Entry& action : action_items(report)) entries.push_back(std::move(action));

  const bool live_or_backstage = report.status == "live" || report.status == "backstage";
  // The submenu opens only when live or backstage with at least one persona; its items are
  // disabled by status alone.
  Entry personas = entry(Entry::Kind::submenu, "personas", "Persona", live_or_backstage && !report.personas.empty());
  personas.children.push_back(
      check("persona:", "None (original face)", live_or_backstage, !report.active_persona_id.has_value()));
  for (const PersonaItem& persona : report.personas)
    personas.children.push_back(
        check("persona:" + persona.id, persona.name, live_or_backstage, report.active_persona_id == persona.id));
  entries.push_back(std::move(personas));
  return entries;
}

void send(const shell::App& app, TrayCommand command) {
  (void)app.emit_to("main", "tray-command", command.to_json());
}

}  // namespace

shell::Json TrayCommand::to_json() const {
  shell::Json json = shell::Json::object();
  switch (action) {
    case Action::start: json["action"] = "start"; break;
    case Action::go_live: json["action"] = "go_live"; break;
    case Action::stop: json["action"] = "stop"; break;
    case Action::persona:
      json["action"] = "persona";
      // A missing id is sent as an explicit null, so persona commands always carry personaId.
      json["personaId"] = persona_id ? shell::Json(*persona_id) : shell::Json(nullptr);
      break;
  }
  return json;
}

Result<shell::Menu> build_tray_menu(const shell::App&, const std::optional<SessionState>& report,
                                    const vcam::VcamStatus& status) {
  std::vector<Entry> entries = report ? session_entries(*report, status)
                                     : std::vector<Entry>{item("info", "Open Pelmora to sign in and start", false)};
  entries.push_back(separator());
  entries.push_back(item("open", "Open Pelmora", true));
  entries.push_back(quit_item());

  shell::Menu menu;
  for (Entry& entry : entries)
    if (auto added = menu.append(std::move(entry)); !added) return std::unexpected(added.error());
  return menu;
}

Result<shell::Tray> create_tray(const shell::App& app, const vcam::VcamStatus& status) {
  // The tray starts with the signed-out menu, since no report has been stored yet.
  auto menu = build_tray_menu(app, std::nullopt, status);
  if (!menu) return std::unexpected(menu.error());
  return app.create_tray(shell::TraySettings{
      .id = std::string(tray_id),
      .tooltip = "Pelmora",
      .menu = std::move(*menu),
      .icon = app.context().default_window_icon,
      .menu_on_left_click = true,
      .menu_on_right_click = true,
      .on_menu_event = on_tray_menu_event,
  });
}

void refresh_tray_menu(const shell::App& app, const vcam::VcamStatus& status) {
  auto tray = app.tray(tray_id);
  // There is nothing to rebuild when the tray was never created; a failed build is logged and the
  // current menu stays.
  if (!tray) return;
  auto report = app.state<TrayModel>()->report();
  auto menu = build_tray_menu(app, report, status);
  if (!menu) {
    log::warn(log_target, "tray menu: {}", menu.error().text());
    return;
  }
  (void)tray->set_menu(std::move(*menu));
}

void on_tray_menu_event(const shell::App& app, const std::string& item_id) {
  using Action = TrayCommand::Action;
  constexpr std::string_view persona_prefix = "persona:";
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "quit") {
    app.request_exit(0);
  } else if (item_id == "start") {
    send(app, {Action::start, {}});
  } else if (item_id == "go_live") {
    send(app, {Action::go_live, {}});
  } else if (item_id == "stop") {
    send(app, {Action::stop, {}});
  } else if (item_id.starts_with(persona_prefix)) {
    // Only the first prefix is removed, so persona:persona:a:b sends persona:a:b; ids that match
    // no branch, such as info, do nothing.
    std::string id = item_id.substr(persona_prefix.size());
    send(app, {Action::persona, id.empty() ? std::nullopt : std::optional(std::move(id))});
  }
}

// Step results are ignored, so one step failing does not stop the next; the order show,
// unminimize, focus is the one the tray test expects.
void show_main_window(const shell::App& app) {
  auto window = app.window("main");
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace quintell::desktop
