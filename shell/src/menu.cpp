/*
 * Validates menus and keyboard accelerators. parse_accelerator splits the text on '+', reads every
 * part before the last as a modifier and the last part as the key. Menu::append runs check_entry
 * over the whole entry tree before storing the entry. check_entry refuses children on a
 * non-submenu, an accelerator on a separator, and any accelerator that does not parse.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "quintell/split.h"
#include "shell/app.h"
#include "shell/backend.h"

namespace quintell::shell {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // std::ranges::equal compares lengths as well. Casting to unsigned char keeps std::tolower
  // defined for bytes above 127.
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

bool is_named_key(std::string_view key) {
  static constexpr std::string_view named[] = {"Space", "Tab", "Enter", "Return", "Escape", "Esc", "Backspace",
                                               "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up",
                                               "Down", "Left", "Right", "Plus", "Minus"};
  for (auto n : named)
    if (equal_ignoring_case(key, n)) return true;
  // Function keys are 'F' or 'f' followed by one or two digits in 1..24. For example, "f12" gives
  // n=12 and is accepted. "F0" and "F25" fail the range check, and "F1a" is refused at 'a'.
  if (key.size() >= 2 && key.size() <= 3 && (key[0] == 'F' || key[0] == 'f')) {
    int n = 0;
    for (char c : key.substr(1)) {
      if (!std::isdigit((unsigned char)c)) return false;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 24;
  }
  return false;
}

// Walks the tree depth first and returns the first error found, naming the offending item's id.
Result<void> check_entry(const MenuEntry& entry) {
  using Kind = MenuEntry::Kind;
  if (entry.kind != Kind::submenu && !entry.children.empty())
    return fail(fmt::format("menu item \"{}\" is not a submenu but has items", entry.id));
  if (entry.kind == Kind::separator && entry.accelerator)
    return fail("a menu separator has no accelerator");
  if (entry.accelerator) {
    auto accelerator = parse_accelerator(*entry.accelerator);
    if (!accelerator) return fail(fmt::format("menu item \"{}\": {}", entry.id, accelerator.error().text()));
  }
  for (const auto& child : entry.children)
    if (auto ok = check_entry(child); !ok) return ok;
  return {};
}

}  // namespace

// Example: "CmdOrCtrl+Shift+a" sets primary and shift, and the key becomes "A". "Ctrl" alone is
// refused as an unknown key, because its only part is the key. A repeated modifier such as
// "Shift+Shift+A" only sets the same flag again.
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  auto parts = split(text, '+');
  auto invalid = [&](std::string_view why) { return fail(fmt::format("invalid accelerator \"{}\": {}", text, why)); };
  // A missing or empty last part means there is no key to press.
  if (parts.empty() || parts.back().empty()) return invalid("no key");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = parts[i];
    if (equal_ignoring_case(m, "CmdOrCtrl") || equal_ignoring_case(m, "CommandOrControl") ||
        equal_ignoring_case(m, "Ctrl") || equal_ignoring_case(m, "Control"))
      out.primary = true;
    else if (equal_ignoring_case(m, "Shift"))
      out.shift = true;
    else if (equal_ignoring_case(m, "Alt") || equal_ignoring_case(m, "Option"))
      out.alt = true;
    else if (equal_ignoring_case(m, "Super") || equal_ignoring_case(m, "Cmd") || equal_ignoring_case(m, "Command"))
      out.super = true;
    else
      return invalid(fmt::format("unknown modifier \"{}\"", m));
  }
  auto key = parts.back();
  // A single key is one printable, non-space character. It is upper-cased so "a" and "A" parse the
  // same, while named keys keep the spelling they were given.
  bool single = key.size() == 1 && std::isgraph((unsigned char)key[0]);
  if (!single && !is_named_key(key)) return invalid(fmt::format("unknown key \"{}\"", key));
  out.key = std::string(key);
  if (single) out.key[0] = static_cast<char>(std::toupper((unsigned char)out.key[0]));
  return out;
}

Result<void> Menu::append(MenuEntry entry) {
  // The entry is stored only when its whole tree is valid; on failure the menu is left unchanged.
  if (auto ok = check_entry(entry); !ok) return ok;
  entries_.push_back(std::move(entry));
  return {};
}

}  // namespace quintell::shell
