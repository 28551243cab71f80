#pragma once
// The session as the page reports it with `tray_update`, and the one rule that tells whether a
// session runs. Free of the shell, so that the fuzz target can use the reader.
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quintell/error.h"

namespace quintell::desktop {

struct PersonaItem {
  std::string id;
  std::string name;
  bool operator==(const PersonaItem&) const = default;
};

// Fields in their declared order, which is also the order of the array form.
struct SessionState {
  std::optional<std::string> status;  // "idle", "backstage" and "live" mean a session
  bool busy = false;
  std::optional<std::string> active_persona_id;  // none: the user's original face
  std::vector<PersonaItem> personas;
  bool operator==(const SessionState&) const = default;
};

// Reads {"status","busy","activePersonaId","personas"} or the four-element array form; stops
// at the first problem: a wrong JSON type, a wrong array length or a missing field.
Result<SessionState> read_session_state(const nlohmann::ordered_json& value);

// True only for the status words "idle", "live" and "backstage", compared byte for byte.
bool is_session_status(const std::optional<std::string>& status);

// The page's last report; empty until the first one. The lock is held only to swap or copy.
class TrayModel {
 public:
  void replace(SessionState report);
  std::optional<SessionState> report() const;
  bool session_running() const;

 private:
  mutable std::mutex mutex_;
  std::optional<SessionState> report_;
};

}  // namespace quintell::desktop
