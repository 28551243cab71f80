// Logs from an exit handler that runs after the process's static objects are destroyed, as a
// thread that nobody joins (libwebrtc's, the camera thread) may. The test passes when the line
// comes out: a logger destroyed by then would have lost its filter and written nothing.
#include <cstdlib>

#include "quintell/log.h"

int main() {
  // Registered before the logger exists, so it runs after anything the logger's first use
  // registers for destruction.
  std::atexit([] { quintell::log::warn("vcam_core", "logged by an exit handler"); });
  quintell::log::configure(quintell::log::Filter::parse("off,vcam_core=warn"), quintell::log::Style::never);
  return 0;
}
