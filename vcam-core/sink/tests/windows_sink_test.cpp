// The camera sink of the Windows build, run under Wine: the driver DLL loaded by full path beside
// the executable, what stays loaded when a step fails, the frames that reach the DLL, and the
// registry test of the camera's COM class.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "quintell/log.h"
#include "quintell/testing/eventually.h"
#include "quintell/windows_message.h"
#include "test_driver.h"
#include "vcam/driver_sink.h"
#include "vcam/sink/driver_camera_sink.h"
#include "vcam/sink/placeholder.h"

namespace vcam::sink {
namespace {

using quintell::windows_message;
using quintell::testing::eventually;
using testing::CallLog;
using testing::TestDriver;
using testing::stop_camera_thread;
using testing::library_loaded;
using testing::test_directory;
namespace fs = std::filesystem;

struct EmptyDir {
  EmptyDir() : path(fs::temp_directory_path() / ("no-driver-" + std::to_string(GetCurrentProcessId()))) {
    fs::create_directories(path);
  }
  ~EmptyDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path without_send_dir = QUINTELL_DRIVER_WITHOUT_SEND_DIR;

TEST(WindowsSinkOpen, NoDllNamesTheFullPathAndLoadLibraryExWAndRestoresTheErrorMode) {
  EmptyDir dir;
  const fs::path dll = dir.path / "quintell_camera.dll";
  ASSERT_TRUE(SetThreadErrorMode(SEM_NOGPFAULTERRORBOX, nullptr));
  CallLog::take();
  auto sink = DriverCameraSink::open(dir.path, CallLog::recording);
  EXPECT_EQ(GetThreadErrorMode(), DWORD(SEM_NOGPFAULTERRORBOX));
  SetThreadErrorMode(0, nullptr);

  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().text(), "could not load " + path_text(dll) + ": LoadLibraryExW failed");
  EXPECT_FALSE(sink.error().cause);
  EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"load quintell_camera.dll"}));
  EXPECT_FALSE(library_loaded(dll));
}

TEST(WindowsSinkOpen, ADllWithoutScSendFrameIsUnloadedBeforeAnyCameraIsCreated) {
  const fs::path dll = without_send_dir / "quintell_camera.dll";
  ASSERT_TRUE(fs::exists(dll));
  CallLog::take();
  auto sink = DriverCameraSink::open(without_send_dir, CallLog::recording);
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().text(), "GetProcAddress failed");
  ASSERT_TRUE(sink.error().cause);
  EXPECT_EQ(sink.error().cause->text(), windows_message(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(CallLog::take(), (std::vector<std::string>{"load quintell_camera.dll", "resolve scCreateCamera",
                                                       "resolve scSendFrame", "unload after 0 creates, 0 deletes"}));
  EXPECT_FALSE(library_loaded(dll));
}

TEST(WindowsSinkOpen, ARefusedCameraIsNeverDeletedAndTheDllIsUnloaded) {
  TestDriver driver;
  const long creates = driver.calls("scCreateCamera");
  const long deletes = driver.calls("scDeleteCamera");
  driver.refuse_camera(true);
  CallLog::take();
  auto sink = DriverCameraSink::open(test_directory(), CallLog::recording);
  driver.refuse_camera(false);

  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().text(), "Pelmora Camera is already in use by another Pelmora window");
  const std::string unload =
      "unload after " + std::to_string(creates + 1) + " creates, " + std::to_string(deletes) + " deletes";
  EXPECT_EQ(CallLog::take(),
            (std::vector<std::string>{"load quintell_camera.dll", "resolve scCreateCamera", "resolve scSendFrame",
                                      "resolve scDeleteCamera", unload}));
}

// The descriptions of this process's threads, as debuggers and tools see them.
std::vector<std::wstring> thread_names() {
  using GetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto get_description = reinterpret_cast<GetDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  std::vector<std::wstring> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (!get_description || snapshot == INVALID_HANDLE_VALUE) return names;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;
    PWSTR name = nullptr;
    if (SUCCEEDED(get_description(thread, &name)) && name) {
      names.emplace_back(name);
      LocalFree(name);
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return names;
}

// A 1280x720 BGRA picture whose every byte tells where it came from: blue and green carry the
// column, red the row (low bits), alpha the row's high bits, so that a flip, a shift or a
// swapped channel shows.
std::vector<std::uint8_t> telling_picture(std::uint32_t stride, std::uint8_t seed) {
  std::vector<std::uint8_t> bgra(std::size_t(719) * stride + camera_stride, 0xEE);
  for (std::uint32_t r = 0; r < camera_height; ++r)
    for (std::uint32_t c = 0; c < camera_width; ++c) {
      std::uint8_t* p = &bgra[std::size_t(r) * stride + std::size_t(c) * 4];
      p[0] = std::uint8_t(c + seed);
      p[1] = std::uint8_t((c >> 8) | 0x10);
      p[2] = std::uint8_t(r);
      p[3] = std::uint8_t(r >> 8);
    }
  return bgra;
}

// What the DLL must receive for it: 720 rows top to bottom, 3840 bytes a row, B, G, R.
std::vector<std::uint8_t> expected_bgr(std::uint8_t seed) {
  std::vector<std::uint8_t> bgr;
  for (std::uint32_t r = 0; r < camera_height; ++r)
    for (std::uint32_t c = 0; c < camera_width; ++c) {
      bgr.push_back(std::uint8_t(c + seed));
      bgr.push_back(std::uint8_t((c >> 8) | 0x10));
      bgr.push_back(std::uint8_t(r));
    }
  return bgr;
}

TEST(WindowsSinkFrames, ReachTheDllBesideTheExecutableInTheCamerasLayout) {
  TestDriver driver;
  const long deletes = driver.calls("scDeleteCamera");
  quintell::log::Capture capture;
  auto sink = open_camera_sink();
  ASSERT_TRUE(sink) << sink.error().text();
  EXPECT_EQ(capture.messages("vcam_core::sink::windows"),
            (std::vector<std::string>{"vcam: Pelmora Camera (DirectShow) open"}));

  // Loaded from the executable's own folder.
  wchar_t loaded[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(L"quintell_camera.dll"), loaded, MAX_PATH), 0u);
  EXPECT_TRUE(fs::equivalent(loaded, test_directory() / "quintell_camera.dll"));

  // The thread names itself once it runs, and an earlier test's thread may still be on its way out.
  EXPECT_TRUE(eventually([] { return std::ranges::count(thread_names(), L"quintell-camera") == 1; }));

  // The placeholder until the first frame: the background is B, G, R = 0B 08 07.
  ASSERT_TRUE(driver.wait_for_sends(driver.sends() + 2));
  auto first = driver.last_frame();
  ASSERT_EQ(first.size(), 2'764'800u);
  EXPECT_EQ(std::vector<int>(first.begin(), first.begin() + 3), (std::vector<int>{0x0B, 0x08, 0x07}));
  EXPECT_EQ(first, decode_placeholder());

  struct Frame {
    std::uint32_t stride;
    std::uint8_t seed;
  };
  for (Frame frame : {Frame{5120, 1}, Frame{6000, 2}}) {
    SCOPED_TRACE(frame.stride);
    const auto picture = telling_picture(frame.stride, frame.seed);
    const auto expected = expected_bgr(frame.seed);
    ASSERT_TRUE((*sink)->send_frame(picture, frame.stride));
    EXPECT_TRUE(eventually([&] { return driver.last_frame() == expected; }));
  }

  // What the driver received can be saved as a picture file.
  const fs::path saved = fs::temp_directory_path() / ("camera-" + std::to_string(GetCurrentProcessId()) + ".png");
  ASSERT_TRUE(driver.save_png(saved));
  std::ifstream in(saved, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  in.close();
  fs::remove(saved);

  (*sink)->clear();
  EXPECT_TRUE(eventually([&] { return driver.last_frame() == decode_placeholder(); }));

  // The camera is deleted when its thread stops, not before.
  auto slot = static_cast<DriverCameraSink&>(**sink).slot();
  sink->reset();
  EXPECT_EQ(driver.calls("scDeleteCamera"), deletes);
  stop_camera_thread(slot);
  EXPECT_TRUE(driver.wait_for_calls("scDeleteCamera", deletes + 1));
}

// Run from a copy of this program in a folder of its own, with no DLL beside it.
TEST(WindowsSinkAlone, WithNoDllBesideTheExecutableOpenNamesItsFullPath) {
  const fs::path dll = test_directory() / "quintell_camera.dll";
  ASSERT_FALSE(fs::exists(dll)) << "this test runs from a folder without the DLL";
  auto sink = open_camera_sink();
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().text(), "could not load " + path_text(dll) + ": LoadLibraryExW failed");
  EXPECT_EQ(GetModuleHandleW(L"quintell_camera.dll"), nullptr);
}

// Runs the system's reg.exe, as `wine reg` does; true when it succeeded.
bool reg(const std::wstring& arguments) {
  wchar_t system[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring line = L"\"" + std::wstring(system) + L"\\reg.exe\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

TEST(WindowsCameraRegistered, OnlyTheInprocServer32KeyUnderHkcrCounts) {
  const std::wstring clsid = L"HKCR\\CLSID\\{C5BEF87E-0C1C-4695-9150-F943ED90EA4A}";
  reg(L"delete \"" + clsid + L"\" /f");  // a leftover from an earlier run
  EXPECT_FALSE(camera_registered()) << "no class key";

  ASSERT_TRUE(reg(L"add \"" + clsid + L"\" /f"));
  EXPECT_FALSE(camera_registered()) << "the class without InprocServer32";

  ASSERT_TRUE(reg(L"add \"" + clsid + L"\\InprocServer32\" /f"));
  EXPECT_TRUE(camera_registered()) << "InprocServer32 with no values";

  ASSERT_TRUE(reg(L"delete \"" + clsid + L"\" /f"));
  EXPECT_FALSE(camera_registered()) << "deleted again";
}

}  // namespace
}  // namespace vcam::sink
