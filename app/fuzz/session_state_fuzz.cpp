// Any bytes as the argument of `tray_update`: the reader must refuse cleanly or give a report
// that it reads back to the same report from its object form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/session_state.h"

using Json = nlohmann::ordered_json;

namespace {

Json object_form(const quintell::desktop::SessionState& state) {
  Json personas = Json::array();
  for (const auto& p : state.personas) personas.push_back(Json::array({p.id, p.name}));
  return Json{{"status", state.status ? Json(*state.status) : Json(nullptr)},
              {"busy", state.busy},
              {"activePersonaId", state.active_persona_id ? Json(*state.active_persona_id) : Json(nullptr)},
              {"personas", personas}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto report = quintell::desktop::read_session_state(value);
  if (!report) {
    if (report.error().text().empty()) std::abort();
    return 0;
  }
  auto again = quintell::desktop::read_session_state(object_form(*report));
  if (!again || *again != *report) std::abort();
  quintell::desktop::TrayModel model;
  model.replace(*report);
  if (model.session_running() != quintell::desktop::is_session_status(report->status)) std::abort();
  return 0;
}
