// The tray: its menus for the page's reports and the camera status, and what its items do.
#include <gmock/gmock.h>

#include "app_fixture.h"
#include "app/tray.h"

namespace quintell::desktop::testing {
namespace {

using Entry = shell::MenuEntry;

// One line per entry: kind, id, text, then "off" when disabled, "on" when checked, the
// accelerator; a submenu's entries follow it indented.
void render(const std::vector<Entry>& entries, std::vector<std::string>& lines, const std::string& indent) {
  // Walks the entries in order and recurses into each entry's children with two more spaces of
  // indent, so a submenu's items follow its own line; a separator prints only --- whatever its
  // flags.
  for (const Entry& e : entries) {
    if (e.kind == Entry::Kind::separator) {
      lines.push_back(indent + "---");
      continue;
    }
    // Any kind other than item or check, here the persona submenu, is written as submenu.
    const char* kind = e.kind == Entry::Kind::item ? "item" : e.kind == Entry::Kind::check ? "check" : "submenu";
    std::string line = indent + kind + " " + e.id + " '" + e.text + "'";
    if (!e.enabled) line += " off";
    if (e.checked) line += " on";
    if (e.accelerator) line += " " + *e.accelerator;
    lines.push_back(line);
    render(e.children, lines, indent + "  ");
  }
}

// Renders a whole menu, starting from no indent, into a flat list with one line per entry, nested
// ones included.
std::vector<std::string> render(const shell::Menu& menu) {
  std::vector<std::string> lines;
  render(menu.entries(), lines, "");
  return lines;
}

// The menu before any report: a disabled hint, then the tail shared by every menu, with quit
// carrying its accelerator.
const std::vector<std::string> signed_out = {
    "item info 'Open Pelmora to sign in and start' off",
    "---",
    "item open 'Open Pelmora'",
    "item quit 'Quit Pelmora' CmdOrCtrl+Q",
};

const std::vector<std::string> tail = {"---", "item open 'Open Pelmora'", "item quit 'Quit Pelmora' CmdOrCtrl+Q"};

// Appends the common tail, so each case lists only its own rows.
std::vector<std::string> with_tail(std::vector<std::string> lines) {
  lines.insert(lines.end(), tail.begin(), tail.end());
  return lines;
}

// One menu case: a name for failure messages, the report as JSON with single quotes that the loop
// turns into double quotes, the camera status, and the expected lines.
struct MenuCase {
  const char* name;
  const char* report;  // JSON of the SessionState, with ' for "
  vcam::VcamStatus status;
  std::vector<std::string> menu;
};

TEST(TrayMenu, BuildsTheMenuForEachReport) {
  DesktopApp desktop;
  using vcam::VcamStatus;
  // In the first case, status idle with busy true shows working because busy is tested before
  // status. Leave Queue is disabled because actions are off while busy. The persona submenu and
  // its None item are disabled because idle is neither live nor backstage, yet None stays checked
  // because no active id was sent.
  const MenuCase cases[] = {
      {"busy while queued", "{'status':'idle','busy':true,'personas':[]}", VcamStatus::idle(),
       with_tail({"item info 'Session: working…' off", "item info-cam 'Pelmora Camera: placeholder' off", "---",
                  "item stop 'Leave Queue' off", "submenu personas 'Persona' off",
                  "  check persona: 'None (original face)' off on"})},
      {"live without personas", "{'status':'live','busy':false,'personas':[]}", VcamStatus::connecting(),
       with_tail({"item info 'Session: live' off", "item info-cam 'Pelmora Camera: connecting…' off", "---",
                  "item stop 'End Stream'", "submenu personas 'Persona' off",
                  "  check persona: 'None (original face)' on"})},
      {"backstage", "{'status':'backstage','busy':false,'activePersonaId':'p1','personas':[['p1','Ada']]}",
       VcamStatus::waiting_for_persona(),
       with_tail({"item info 'Session: backstage' off", "item info-cam 'Pelmora Camera: connecting…' off", "---",
                  "item go_live 'Go Live'", "item stop 'Stop Session'", "submenu personas 'Persona'",
                  "  check persona: 'None (original face)'", "  check persona:p1 'Ada' on"})},
      {"live and busy with two personas", "{'status':'live','busy':true,'personas':[['p1','Ada'],['p2','Bo']]}",
       VcamStatus::streaming(640, 360),
       with_tail({"item info 'Session: working…' off", "item info-cam 'Pelmora Camera: showing your persona' off",
                  "---", "item stop 'End Stream' off", "submenu personas 'Persona'",
                  "  check persona: 'None (original face)' on", "  check persona:p1 'Ada'",
                  "  check persona:p2 'Bo'"})},
      {"another status word", "{'status':'Live','busy':false,'personas':[['p1','Ada']]}", VcamStatus::error("x"),
       with_tail({"item info 'Session: off' off", "item info-cam 'Pelmora Camera: error (open Pelmora)' off", "---",
                  "item start 'Start Session'", "submenu personas 'Persona' off",
                  "  check persona: 'None (original face)' off on", "  check persona:p1 'Ada' off"})},
      {"active id matching none, empty and colon ids, duplicates",
       "{'status':'live','busy':false,'activePersonaId':'zz','personas':[['','Empty'],['persona:a:b','Colons'],['d','D1'],['d','D2']]}",
       VcamStatus::idle(),
       with_tail({"item info 'Session: live' off", "item info-cam 'Pelmora Camera: placeholder' off", "---",
                  "item stop 'End Stream'", "submenu personas 'Persona'",
                  "  check persona: 'None (original face)'", "  check persona: 'Empty'",
                  "  check persona:persona:a:b 'Colons'", "  check persona:d 'D1'", "  check persona:d 'D2'"})},
      {"duplicates both checked", "{'status':'idle','busy':false,'activePersonaId':'d','personas':[['d','D1'],['d','D2']]}",
       VcamStatus::idle(),
       with_tail({"item info 'Session: waiting for a GPU…' off", "item info-cam 'Pelmora Camera: placeholder' off",
                  "---", "item stop 'Leave Queue'", "submenu personas 'Persona' off",
                  "  check persona: 'None (original face)' off", "  check persona:d 'D1' off on",
                  "  check persona:d 'D2' off on"})},
  };
  // Each report goes through read_session_state first, so every case must also be a report the
  // reader accepts.
  for (const auto& c : cases) {
    std::string json = c.report;
    // Single quotes keep the case strings readable; this only works because no case's names or ids
    // contain a single quote.
    std::ranges::replace(json, '\'', '"');
    auto report = read_session_state(Json::parse(json));
    ASSERT_TRUE(report) << c.name;
    auto menu = build_tray_menu(*desktop.app, *report, c.status);
    ASSERT_TRUE(menu) << c.name << ": " << menu.error().text();
    EXPECT_EQ(render(*menu), c.menu) << c.name;
  }
  // Before any report: four rows and no camera line, whatever the camera status.
  for (const auto& status : {VcamStatus::idle(), VcamStatus::streaming(1, 1), VcamStatus::error("e")})
    EXPECT_EQ(render(*build_tray_menu(*desktop.app, std::nullopt, status)), signed_out);
}

// The backend records every menu given to the tray, so counting them counts builds, and the last
// one is the menu now shown.
TEST(Tray, IsCreatedSignedOutAndRebuiltOnEveryReportAndStatusChange) {
  DesktopApp desktop;
  auto trays = desktop.backend->trays();
  ASSERT_EQ(trays.size(), 1u);
  EXPECT_EQ(trays[0].id, "main");
  EXPECT_EQ(trays[0].tooltip, "Pelmora");
  EXPECT_EQ(trays[0].icon.has_value(), desktop.app->context().default_window_icon.has_value());
  EXPECT_TRUE(trays[0].menu_on_left_click && trays[0].menu_on_right_click);
  // Created, then refreshed by the driver check: still signed out.
  ASSERT_EQ(trays[0].menus.size(), 2u);
  for (const auto& menu : trays[0].menus) EXPECT_EQ(render(menu), signed_out);

  // One report causes one rebuild, taking the count from two to three, and its first line reflects
  // the live status.
  report(desktop, "live");
  ASSERT_EQ(desktop.menus().size(), 3u);
  EXPECT_EQ(render(desktop.menus().back())[0], "item info 'Session: live' off");

  // A camera status change reaches the menu through the forwarder.
  ASSERT_TRUE(desktop.call("vcam_start", {{"wsUrl", "ws://a"}, {"token", "t"}}).ok);
  // The camera status reaches the tray asynchronously, so the check polls the newest menu until
  // its second line, the camera line, shows connecting.
  ASSERT_TRUE(eventually([&] {
    return render(desktop.menus().back())[1] == "item info-cam 'Pelmora Camera: connecting…' off";
  }));
}

TEST(Tray, ItemsSendTrayCommandsToTheMainWindow) {
  DesktopApp desktop;
  const std::pair<const char*, const char*> cases[] = {
      {"start", R"({"action":"start"})"},
      {"go_live", R"({"action":"go_live"})"},
      {"stop", R"({"action":"stop"})"},
      {"persona:", R"({"action":"persona","personaId":null})"},
      {"persona:p1", R"({"action":"persona","personaId":"p1"})"},
      {"persona:persona:a:b", R"({"action":"persona","personaId":"persona:a:b"})"},
  };
  // Choosing an item runs the tray's menu handler. Each command must arrive as a tray-command
  // event for the main window with exactly this serialised payload; the bare persona prefix gives
  // a null id, and only the first prefix is stripped.
  for (const auto& [item, json] : cases) {
    desktop.backend->choose_tray_item("main", item);
    auto sent = desktop.events_named("tray-command");
    ASSERT_FALSE(sent.empty()) << item;
    EXPECT_EQ(sent.back().target, "main");
    EXPECT_EQ(sent.back().payload.dump(), json) << item;
  }
  const std::size_t sent = desktop.events_named("tray-command").size();
  // Display rows, the submenu, unknown ids and ids that differ only in case send nothing, and none
  // of them asks the app to exit.
  for (const char* item : {"info", "info-cam", "personas", "unknown", "Start"}) desktop.backend->choose_tray_item("main", item);
  EXPECT_EQ(desktop.events_named("tray-command").size(), sent);
  EXPECT_TRUE(desktop.backend->exit_requests().empty());
}

TEST(Tray, OpenShowsUnminimizesAndFocusesTheWindow) {
  DesktopApp desktop;
  // Closing leaves the main window present but hidden, so open has to bring it back.
  ASSERT_TRUE(desktop.backend->close_window("main"));
  ASSERT_FALSE(desktop.backend->window("main")->visible);
  desktop.backend->choose_tray_item("main", "open");
  auto window = desktop.backend->window("main");
  EXPECT_TRUE(window->visible && window->focused && !window->minimized);
  using shell::WindowAction;
  auto& actions = window->actions;
  // The last three recorded actions must be show, unminimize and focus, in that order.
  ASSERT_GE(actions.size(), 3u);
  EXPECT_EQ(std::vector(actions.end() - 3, actions.end()),
            (std::vector{WindowAction::show, WindowAction::unminimize, WindowAction::focus}));
}

}  // namespace
}  // namespace quintell::desktop::testing
