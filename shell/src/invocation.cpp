/*
 * Carries one page command from dispatch to its single answer. make_invocation_state packs the
 * command, arguments, window label and answer callback into a shared State, and every Invocation
 * is a handle over that State. resolve and reject both flip the atomic answered flag, so only the
 * first of them reaches the callback. If no handle answers before the last share drops, the State
 * destructor sends a failure instead. argument<T> looks a key up in the arguments object and
 * converts it with read_as, turning a missing key or a type mismatch into an error that names the
 * command and the key.
 */
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "shell/app.h"

namespace quintell::shell {

struct Invocation::State {
  std::string command;
  Json args;
  std::string window;
  std::function<void(bool ok, std::string text)> answer;
  // Only ever set through exchange(true), so exactly one of resolve, reject or the destructor wins
  // the flag and calls answer.
  std::atomic<bool> answered = false;

  // A call nobody answered would leave the page's promise pending for ever.
  ~State() {
    // This runs when the last shared_ptr to the State is released, so any Invocation copy still
    // held elsewhere keeps the call open.
    if (!answered.exchange(true)) answer(false, fmt::format("command {} ended without an answer", command));
  }
};

// Every parameter is moved into a fresh State, so the caller keeps nothing.
std::shared_ptr<Invocation::State> make_invocation_state(std::string command, Json args, std::string window,
                                                         std::function<void(bool, std::string)> answer) {
  auto state = std::make_shared<Invocation::State>();
  state->command = std::move(command);
  state->args = std::move(args);
  state->window = std::move(window);
  state->answer = std::move(answer);
  return state;
}

// Copies of an Invocation share one State, so answering through any copy answers them all.
Invocation::Invocation(std::shared_ptr<State> state) : state_(std::move(state)) {}
const std::string& Invocation::command() const { return state_->command; }
const Json& Invocation::args() const { return state_->args; }
const std::string& Invocation::window() const { return state_->window; }
bool Invocation::answered() const { return state_->answered.load(); }

void Invocation::resolve(Json result) const {
  // exchange returns the old value, so a resolve after a reject, or a second resolve, returns
  // without calling answer.
  if (state_->answered.exchange(true)) return;
  // A text that is not UTF-8 must not turn an answer into an exception.
  state_->answer(true, result.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Invocation::reject(std::string error) const {
  if (state_->answered.exchange(true)) return;
  state_->answer(false, std::move(error));
}

// For example, ("open", "id", "missing") gives "invalid argument `id` of command open: missing".
Error invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
  return Error{fmt::format("invalid argument `{}` of command {}: {}", key, command, reason), {}};
}

Error command_not_found(std::string_view command) { return Error{fmt::format("command {} not found", command), {}}; }

namespace {

std::string_view json_type(const Json& value) { return value.type_name(); }

// Accepts only JSON integers. A value held as unsigned is compared with T's maximum as uint64. For
// example, 3000000000 read as int fails because it exceeds 2147483647. A signed value read into an
// unsigned T fails when negative, so -1 read as uint64 is out of range.
template <class T>
Result<T> read_integer(const Json& value) {
  if (!value.is_number_integer()) return fail(fmt::format("expected an integer, found {}", json_type(value)));
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail("integer out of range");
    return static_cast<T>(v);
  }
  auto v = value.get<std::int64_t>();
  if constexpr (std::is_unsigned_v<T>) {
    if (v < 0) return fail("integer out of range");
    // v is known to be non-negative here, so widening both sides to uint64 compares them without a
    // sign change.
    if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return fail("integer out of range");
  } else {
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return fail("integer out of range");
  }
  return static_cast<T>(v);
}

// Picks the check at compile time. A Json target takes the value unchecked, and double accepts
// integers too because is_number does. Every other T goes to read_integer.
template <class T>
Result<T> read_as(const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return fail(fmt::format("expected a string, found {}", json_type(value)));
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return fail(fmt::format("expected a boolean, found {}", json_type(value)));
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number()) return fail(fmt::format("expected a number, found {}", json_type(value)));
    return value.get<double>();
  } else {
    return read_integer<T>(value);
  }
}

}  // namespace

template <class T>
Result<T> argument(const Invocation& call, std::string_view key) {
  const auto& args = call.args();
  // An argument value that is not an object is treated as having no keys, so every key reads as
  // missing.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) return std::unexpected(invalid_argument(call.command(), key, "missing"));
  auto value = read_as<T>(*it);
  // The conversion error becomes the reason. For example: "invalid argument `n` of command c:
  // integer out of range".
  if (!value) return std::unexpected(invalid_argument(call.command(), key, value.error().text()));
  return value;
}

// These explicit instantiations emit argument from this file for exactly these seven types.
template Result<Json> argument<Json>(const Invocation&, std::string_view);
template Result<std::string> argument<std::string>(const Invocation&, std::string_view);
template Result<bool> argument<bool>(const Invocation&, std::string_view);
template Result<double> argument<double>(const Invocation&, std::string_view);
template Result<int> argument<int>(const Invocation&, std::string_view);
template Result<std::int64_t> argument<std::int64_t>(const Invocation&, std::string_view);
template Result<std::uint64_t> argument<std::uint64_t>(const Invocation&, std::string_view);

}  // namespace quintell::shell
