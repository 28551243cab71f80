// The driver check on Linux: a V4L2 device named "Pelmora Camera", read from a sysfs tree.
#include <gtest/gtest.h>

#include <fstream>

#include "vcam/driver_sink.h"

namespace vcam {
namespace {

namespace fs = std::filesystem;

// A fresh directory for each instance, named by process id and a counter so cases and concurrent
// runs do not collide; it is removed with all its contents on destruction.
struct TempDir {
  TempDir() : path(fs::temp_directory_path() / ("sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))) {
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  // Makes one device directory and writes its name file only when a name is given, so a device can
  // lack one.
  void device(const std::string& dir, const std::optional<std::string>& name) const {
    fs::create_directories(path / dir);
    if (name) std::ofstream(path / dir / "name") << *name;
  }
  fs::path path;
  static inline int counter = 0;
};

TEST(CameraRegistered, LooksForADeviceNamedPelmoraCamera) {
  struct Device {
    std::string dir;
    std::optional<std::string> name;
  };
  struct Case {
    const char* what;
    std::vector<Device> devices;
    bool registered;
  };
  // Each case builds its own tree; the near miss shows the whole line must match, not a prefix.
  const std::vector<Case> cases = {
      {"no devices", {}, false},
      {"the camera, as sysfs writes it", {{"video0", "Pelmora Camera\n"}}, true},
      {"the camera among others", {{"video0", "Integrated Webcam\n"}, {"video7", "Pelmora Camera\n"}}, true},
      {"another camera", {{"video0", "Integrated Webcam\n"}}, false},
      {"a near miss", {{"video0", "Pelmora Camera 2\n"}}, false},
      {"a device without a name", {{"video0", std::nullopt}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir sysfs;
    for (const Device& d : c.devices) sysfs.device(d.dir, d.name);
    EXPECT_EQ(camera_registered(sysfs.path), c.registered);
  }
}

// A path that does not exist and a path to a regular file both fail to iterate and count as no
// camera, even when the file holds the camera's name.
TEST(CameraRegistered, AMissingOrUnreadableTreeMeansNo) {
  TempDir sysfs;
  EXPECT_FALSE(camera_registered(sysfs.path / "absent"));
  std::ofstream(sysfs.path / "file") << "Pelmora Camera\n";
  EXPECT_FALSE(camera_registered(sysfs.path / "file"));
}

}  // namespace
}  // namespace vcam
