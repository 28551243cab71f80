/*
 * Tests that parse_accelerator reads modifiers and a single key, upper-casing a lone letter, and
 * rejects empty text, unknown modifiers, multi-letter keys, F25 and "Ctrl++". Also tests that
 * Menu::append refuses bad accelerators, children on a plain item and bad submenu children,
 * keeping only accepted entries.
 */
#include <gtest/gtest.h>

#include "shell/backend.h"

namespace quintell::shell {
namespace {

TEST(Accelerator, ReadsModifiersAndKey) {
  EXPECT_EQ(parse_accelerator("CmdOrCtrl+Q"), (Accelerator{.primary = true, .key = "Q"}));
  EXPECT_EQ(parse_accelerator("shift+alt+f5"), (Accelerator{.shift = true, .alt = true, .key = "f5"}));
  EXPECT_EQ(parse_accelerator("q"), (Accelerator{.key = "Q"}));
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+Q", "CmdOrCtrl+QQ", "F25", "Ctrl++"})
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
}

TEST(Menu, RefusesEntriesThatCannotBeShown) {
  Menu menu;
  EXPECT_TRUE(menu.append({.id = "quit", .text = "Quit", .accelerator = "CmdOrCtrl+Q"}));
  auto bad = menu.append({.id = "x", .text = "X", .accelerator = "Ctrl+Nope"});
  ASSERT_FALSE(bad);
  // The error names the entry id, the full accelerator text and the part that failed.
  EXPECT_EQ(bad.error().text(), "menu item \"x\": invalid accelerator \"Ctrl+Nope\": unknown key \"Nope\"");
  EXPECT_FALSE(menu.append({.kind = MenuEntry::Kind::item, .id = "y", .children = {{.id = "z"}}}));
  EXPECT_FALSE(menu.append({.kind = MenuEntry::Kind::submenu, .id = "s", .children = {{.id = "z", .accelerator = "?+"}}}));
  EXPECT_TRUE(menu.append({.kind = MenuEntry::Kind::submenu, .id = "s", .children = {{.kind = MenuEntry::Kind::check, .id = "c", .checked = true}}}));
  // Only the quit item and the valid submenu were kept; the three refused entries were left out.
  EXPECT_EQ(menu.entries().size(), 2u);
}

}  // namespace
}  // namespace quintell::shell
