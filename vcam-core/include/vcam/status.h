#pragma once
// The camera status and its JSON form, {"state":"idle"} and friends (snake case on purpose).
#include <cstdint>
#include <memory>
#include <string>

#include "quintell/watch.h"

namespace vcam {

struct VcamStatus {
  enum class State { idle, connecting, waiting_for_persona, streaming, error };

  State state = State::idle;
  std::uint32_t source_width = 0;   // streaming only
  std::uint32_t source_height = 0;  // streaming only
  std::string message;              // error only

  static VcamStatus idle() { return {}; }
  static VcamStatus connecting() { return {State::connecting, 0, 0, {}}; }
  static VcamStatus waiting_for_persona() { return {State::waiting_for_persona, 0, 0, {}}; }
  static VcamStatus streaming(std::uint32_t w, std::uint32_t h) { return {State::streaming, w, h, {}}; }
  static VcamStatus error(std::string message) { return {State::error, 0, 0, std::move(message)}; }

  // Compact JSON: "state" first, then the keys of the case in order.
  std::string to_json() const;
  bool operator==(const VcamStatus&) const = default;
};

using StatusSender = std::shared_ptr<quintell::WatchSender<VcamStatus>>;
using StatusReceiver = quintell::WatchReceiver<VcamStatus>;

}  // namespace vcam
