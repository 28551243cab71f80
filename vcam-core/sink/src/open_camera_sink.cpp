#include "vcam/driver_sink.h"
#include "vcam/sink/driver_camera_sink.h"

namespace vcam {

quintell::Result<std::unique_ptr<CameraSink>> open_camera_sink() {
  // The driver is installed beside the executable; no search path is ever consulted.
  auto directory = sink::executable_directory();
  if (!directory) return std::unexpected(directory.error());
  auto sink = sink::DriverCameraSink::open(*directory);
  if (!sink) return std::unexpected(sink.error());
  return std::unique_ptr<CameraSink>(std::move(*sink));
}

}  // namespace vcam
