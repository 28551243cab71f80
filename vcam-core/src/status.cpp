#include "vcam/status.h"

#include <nlohmann/json.hpp>

namespace vcam {

std::string VcamStatus::to_json() const {
  nlohmann::ordered_json j;
  switch (state) {
    case State::idle: j["state"] = "idle"; break;
    case State::connecting: j["state"] = "connecting"; break;
    case State::waiting_for_persona: j["state"] = "waiting_for_persona"; break;
    case State::streaming:
      j["state"] = "streaming";
      j["source_width"] = source_width;
      j["source_height"] = source_height;
      break;
    case State::error:
      j["state"] = "error";
      j["message"] = message;
      break;
  }
  // An error text can carry bytes from outside (a host name from the page's URL, a server's
  // words) that are not UTF-8; they are shown replaced rather than failing the whole status.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vcam
