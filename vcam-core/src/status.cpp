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
  return j.dump();
}

}  // namespace vcam
