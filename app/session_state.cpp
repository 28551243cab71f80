/*
 * Reads the page's session report from JSON, in object or four-element array form, stopping at the
 * first wrong type, length or missing field with a message naming what was found and what was
 * expected. Both forms go through read_field by declared position, so each field has one reader.
 * TrayModel keeps the last report behind a mutex, and session_running applies is_session_status to
 * a status copied under it.
 */
#include "app/session_state.h"

#include <fmt/format.h>

#include <string_view>

namespace quintell::desktop {

namespace {

using Json = nlohmann::ordered_json;

// How a value that was not wanted is named in an invalid-type message.
std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    // Example: 3 given for "busy" yields "invalid type: integer `3`, expected a boolean".
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // Invalid UTF-8 is replaced rather than thrown on, so any string can be quoted in a message.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "bytes";
  }
}

std::unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", unexpected(value), expected));
}
std::unexpected<Error> invalid_length(std::size_t length, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", length, expected));
}
std::unexpected<Error> missing_field(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<PersonaItem> read_persona(const Json& value) {
  if (value.is_object()) {
    std::optional<std::string> id, name;
    for (const auto& [key, member] : value.items()) {
      // Keys other than "id" and "name" are ignored.
      if (key == "id" || key == "name") {
        auto text = read_string(member);
        if (!text) return std::unexpected(text.error());
        (key == "id" ? id : name) = std::move(*text);
      }
    }
    if (!id) return missing_field("id");
    if (!name) return missing_field("name");
    return PersonaItem{std::move(*id), std::move(*name)};
  }
  if (value.is_array()) {
    PersonaItem item;
    for (std::size_t i = 0; i < 2; ++i) {
      // A short array fails at its first missing index, e.g. ["p1"] gives "invalid length 1,
      // expected struct PersonaItem with 2 elements"; both elements are read before a long array
      // is refused, so a wrong type among them wins.
      if (i >= value.size()) return invalid_length(value.size(), "struct PersonaItem with 2 elements");
      auto text = read_string(value[i]);
      if (!text) return std::unexpected(text.error());
      (i == 0 ? item.id : item.name) = std::move(*text);
    }
    if (value.size() > 2) return invalid_length(value.size(), "fewer elements in array");
    return item;
  }
  return invalid_type(value, "struct PersonaItem");
}

Result<std::vector<PersonaItem>> read_personas(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<PersonaItem> personas;
  personas.reserve(value.size());
  for (const auto& element : value) {
    auto persona = read_persona(element);
    if (!persona) return std::unexpected(persona.error());
    personas.push_back(std::move(*persona));
  }
  return personas;
}

// On failure the field keeps its prior value and the error passes up unchanged.
template <class T>
Result<void> store(Result<T> read, T& field) {
  if (!read) return std::unexpected(read.error());
  field = std::move(*read);
  return {};
}

// Reads one field of the report from `value`; `field` is its position in declared order.
Result<void> read_field(SessionState& state, std::size_t field, const Json& value) {
  // Callers pass only positions 0 to 3, so the default case is position 3, the personas.
  switch (field) {
    case 0: return store(read_optional_string(value), state.status);
    case 1: return store(read_bool(value), state.busy);
    case 2: return store(read_optional_string(value), state.active_persona_id);
    default: return store(read_personas(value), state.personas);
  }
}

// Indexed by the same positions as read_field, tying each key to its reader.
constexpr std::string_view field_keys[] = {"status", "busy", "activePersonaId", "personas"};

}  // namespace

Result<SessionState> read_session_state(const Json& value) {
  SessionState state;
  if (value.is_object()) {
    bool seen[4] = {};
    for (const auto& [key, member] : value.items()) {
      // Members are taken in the object's own order and read at once, so the first bad known
      // member gives the error.
      for (std::size_t field = 0; field < 4; ++field) {
        if (key != field_keys[field]) continue;
        if (auto read = read_field(state, field, member); !read) return std::unexpected(read.error());
        seen[field] = true;
      }
    }
    // "status" and "activePersonaId" may be left out; the two others may not.
    if (!seen[1]) return missing_field("busy");
    if (!seen[3]) return missing_field("personas");
    return state;
  }
  if (value.is_array()) {
    for (std::size_t field = 0; field < 4; ++field) {
      // Example: a three-element array reads its three fields and, if they pass, fails with
      // "invalid length 3, expected struct SessionState with 4 elements"; a five-element one reads
      // four fields before being refused.
      if (field >= value.size()) return invalid_length(value.size(), "struct SessionState with 4 elements");
      if (auto read = read_field(state, field, value[field]); !read) return std::unexpected(read.error());
    }
    if (value.size() > 4) return invalid_length(value.size(), "fewer elements in array");
    return state;
  }
  return invalid_type(value, "struct SessionState");
}

bool is_session_status(const std::optional<std::string>& status) {
  // A missing status or any other word, including "Live" in another case, is not a session.
  return status && (*status == "idle" || *status == "live" || *status == "backstage");
}

void TrayModel::replace(SessionState report) {
  std::optional<SessionState> old;  // released after the lock, not under it
  std::lock_guard lock(mutex_);
  old = std::exchange(report_, std::move(report));
}

std::optional<SessionState> TrayModel::report() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers read it without holding the lock.
  return report_;
}

bool TrayModel::session_running() const {
  // Only the status is copied under the lock; the check runs after it is released.
  std::optional<std::string> status;
  {
    std::lock_guard lock(mutex_);
    if (report_) status = report_->status;
  }
  return is_session_status(status);
}

}  // namespace quintell::desktop
