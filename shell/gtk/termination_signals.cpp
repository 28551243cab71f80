#include "termination_signals.h"

#include <cstring>

#include "quintell/log.h"

namespace quintell::shell::gtk {

TerminationSignals::TerminationSignals(std::function<void()> on_first) : on_first_(std::move(on_first)) {
  for (std::size_t i = 0; i < signals.size(); ++i) {
    watches_[i] = {this, signals[i], 0};
    watches_[i].source = g_unix_signal_add(signals[i], on_signal, &watches_[i]);
  }
}

TerminationSignals::~TerminationSignals() { stop_watching(); }

void TerminationSignals::stop_watching() {
  for (auto& watch : watches_) {
    if (watch.source == 0) continue;
    g_source_remove(watch.source);
    watch.source = 0;
    // GLib gives the signal its default action back only once the source is finalised, which
    // for the source being dispatched is after the exit path has run.
    std::signal(watch.signal, SIG_DFL);
  }
}

gboolean TerminationSignals::on_signal(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  auto* owner = watch->owner;
  const int signal = watch->signal;
  owner->stop_watching();
  log::info("quintell_desktop", "SIG{} received: quitting", sigabbrev_np(signal));
  if (owner->on_first_) owner->on_first_();
  return G_SOURCE_REMOVE;
}

}  // namespace quintell::shell::gtk
