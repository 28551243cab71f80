// The page bridge's checklist: which window, which page now, which command, allowed? Only then
// are the arguments read and the command run.
#include <fmt/format.h>

#include "inner.h"

namespace quintell::shell {
namespace {

constexpr std::string_view listen_command = "plugin:event|listen";
constexpr std::string_view unlisten_command = "plugin:event|unlisten";

// Deeper arguments are refused: copying or writing such a value recurses once per level.
constexpr int max_argument_depth = 128;

struct TooDeep {};

std::string reader_message(const std::exception& e) {
  std::string_view text = e.what();
  // "[json.exception.parse_error.101] parse error at ...": the bracketed code is noise here.
  if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != std::string_view::npos)
    text.remove_prefix(end + 2);
  return std::string(text);
}

Result<Json> parse_arguments(std::string_view command, std::string_view text) {
  auto invalid = [&](std::string_view why) { return fail(fmt::format("invalid arguments of command {}: {}", command, why)); };
  Json args;
  try {
    args = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > max_argument_depth) throw TooDeep{};
      return true;
    });
  } catch (const Json::exception& e) {
    return invalid(reader_message(e));
  } catch (const TooDeep&) {
    return invalid(fmt::format("nested deeper than {} levels", max_argument_depth));
  }
  if (args.is_null()) return Json::object();
  if (!args.is_object()) return invalid(fmt::format("expected an object, found {}", args.type_name()));
  return args;
}

// Listening is the page's own bookkeeping; the shell only judges it and checks the name.
void answer_event_command(const Invocation& call) {
  auto event = argument<std::string>(call, "event");
  if (!event) return call.reject(event.error().text());
  if (!valid_event_name(*event)) return call.reject(invalid_argument(call.command(), "event", "not an event name").text());
  call.resolve(nullptr);
}

}  // namespace

void dispatch_page_call(const std::shared_ptr<App::Inner>& inner, PageCall call) {
  const auto& access = inner->context.permissions.access;
  // The web view of a window has the window's label.
  if (auto allowed = access.check(call.command, call.window, call.window, page_origin(call.page_url)); !allowed)
    return call.answer(false, allowed.error().text());

  auto args = parse_arguments(call.command, call.args);
  if (!args) return call.answer(false, args.error().text());

  Invocation invocation(make_invocation_state(call.command, std::move(*args), call.window, std::move(call.answer)));
  if (invocation.command() == listen_command || invocation.command() == unlisten_command)
    return answer_event_command(invocation);

  const auto& handler = inner->settings.invoke_handler;
  bool handled = handler && handler(App(inner), invocation);
  if (!handled) invocation.reject(command_not_found(invocation.command()).text());
}

}  // namespace quintell::shell
