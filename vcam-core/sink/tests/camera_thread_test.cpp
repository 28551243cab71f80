// The camera thread against an in-process driver whose every call waits for the test, so each
// turn's choice of picture can be checked on its own.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "quintell/log.h"
#include "test_driver.h"
#include "vcam/sink/camera_thread.h"
#include "vcam/sink/driver_camera_sink.h"

namespace vcam::sink {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The driver: `camera` and the library handle both point at it.
struct GatedDriver {
  std::mutex mutex;
  std::condition_variable cv;
  // Each frame passed to send, copied out in order; its size is the number of the turn under way.
  std::vector<std::vector<std::uint8_t>> sent;
  long released = 0;  // calls of scSendFrame allowed to return
  // Driver calls in order, so the teardown tests can check that delete comes before unload.
  std::vector<std::string> events;
  // How many owners the slot had when delete_camera ran; -1 until it runs.
  long slot_shares_at_delete = -1;
  // Weak, so observing the count does not add to it.
  std::weak_ptr<FrameSlot> slot;
  // The OS thread of the latest send, read to check the camera thread's name.
  unsigned long send_thread = 0;

  // Records the frame, then blocks until released reaches this call's turn number, holding the
  // camera thread inside the driver call so the test decides when each turn ends.
  static void send(void* camera, const std::uint8_t* frame) {
    auto* d = static_cast<GatedDriver*>(camera);
    std::unique_lock lock(d->mutex);
    d->sent.emplace_back(frame, frame + bgr_frame_size);
    d->events.push_back("send");
    d->send_thread = testing::this_os_thread();
    d->cv.notify_all();
    long turn = long(d->sent.size());
    d->cv.wait(lock, [&] { return d->released >= turn; });
  }
  static void delete_camera(void* camera) {
    auto* d = static_cast<GatedDriver*>(camera);
    std::lock_guard lock(d->mutex);
    d->slot_shares_at_delete = d->slot.use_count();
    d->events.push_back("delete");
    d->cv.notify_all();
  }
  static void unload(void* library) {
    auto* d = static_cast<GatedDriver*>(library);
    std::lock_guard lock(d->mutex);
    d->events.push_back("unload");
    d->cv.notify_all();
  }

  // The picture of the first turn.
  std::vector<std::uint8_t> first_turn() { return wait_for_turn(1); }

  // Lets the turn under way return and gives what the following turn sent.
  std::vector<std::uint8_t> next_turn() {
    // Releases the turn under way and waits for the next: after turn 1, released becomes 1 and the
    // thread's next send is turn 2.
    long next;
    {
      std::lock_guard lock(mutex);
      next = long(sent.size()) + 1;
      released = next - 1;
    }
    cv.notify_all();
    return wait_for_turn(next);
  }

  std::vector<std::uint8_t> wait_for_turn(long turn) {
    std::unique_lock lock(mutex);
    // Fails after five seconds instead of hanging when the thread sends nothing more, for instance
    // because it stopped.
    if (!cv.wait_for(lock, 5s, [&] { return long(sent.size()) >= turn; })) throw std::runtime_error("no turn");
    return sent[turn - 1];
  }

  // Lets every call return from now on.
  void release_all() {
    {
      std::lock_guard lock(mutex);
      // Unblocks the waiting send and every later one, so the thread can go on to the broken lock.
      released = std::numeric_limits<long>::max();
    }
    cv.notify_all();
  }

  bool wait_for_event(const std::string& event) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, [&] { return std::ranges::find(events, event) != events.end(); });
  }

  std::vector<std::string> events_after_sends() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& e : events)
      if (e != "send") out.push_back(e);
    return out;
  }
};

// A clock the test sets by hand; it may also go back, which a real one never does.
struct SetClock {
  // Starts at 1000 hours so an age of -5s still gives a valid time point; shared so the copies
  // held by the slot see each set().
  std::shared_ptr<std::atomic<Clock::duration>> since = std::make_shared<std::atomic<Clock::duration>>(1000h);
  MonotonicClock function() const {
    // The lambda keeps its own share of the atomic, so it stays valid inside the slot even after
    // the SetClock is gone.
    return [since = since] { return Clock::time_point(since->load()); };
  }
  void set(Clock::duration d) { since->store(d); }
};

// A camera thread on the gated driver, and a sink on the same slot.
struct Rig {
  // Builds the device as open does, but on the gated driver, with `driver` as both camera and
  // library handle; the sink shares the slot and gets an empty thread, so its destructor detaches
  // nothing.
  explicit Rig(std::span<const std::uint8_t> png = embedded_placeholder_png()) {
    auto slot = std::make_shared<FrameSlot>(clock.function());
    driver.slot = slot;
    auto device = std::make_unique<CameraDevice>(slot, &GatedDriver::send, &GatedDriver::delete_camera,
                                                 DriverLibrary(&driver, &GatedDriver::unload), &driver);
    auto started = start_camera_thread(std::move(device), png);
    if (!started) throw std::runtime_error(started.error().text());
    thread = std::move(*started);
    sink.emplace(std::move(slot), std::thread());
  }

  // Ends the thread the only way it ends: a broken slot lock.
  ~Rig() {
    // Breaks the lock so the thread's next turn throws, releases any blocked send so it can reach
    // that turn, then joins.
    break_slot();
    driver.release_all();
    if (thread.joinable()) thread.join();
  }

  // Leaving the scope by an exception while holding the lock breaks it for every later holder, the
  // camera thread included.
  void break_slot() {
    try {
      auto lock = sink->slot()->stored.lock();
      throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
  }

  void store(std::uint8_t value) {
    // 3,686,400 bytes is exactly 720 rows at stride 5120, the least the conversion accepts; every
    // byte equals value, so the stored frame is bgr_of(value).
    std::vector<std::uint8_t> bgra(3'686'400, value);
    ASSERT_TRUE(sink->send_frame(bgra, 5120));
  }

  GatedDriver driver;
  SetClock clock;
  std::thread thread;
  std::optional<DriverCameraSink> sink;
};

// Decoded once and reused as the expected placeholder picture.
const std::vector<std::uint8_t>& placeholder() {
  static const std::vector<std::uint8_t> picture = decode_placeholder();
  return picture;
}

std::vector<std::uint8_t> bgr_of(std::uint8_t value) { return std::vector<std::uint8_t>(bgr_frame_size, value); }

TEST(CameraThread, SendsThePlaceholderBeforeAnyFrame) {
  Rig rig;
  auto first = rig.driver.first_turn();
  EXPECT_EQ(first, placeholder());
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[0], 0x0B);
  EXPECT_EQ(first[1], 0x08);
  EXPECT_EQ(first[2], 0x07);
  EXPECT_EQ(rig.driver.next_turn(), placeholder());

  std::lock_guard lock(rig.driver.mutex);
  // Read under the driver mutex because send writes send_thread under it.
  EXPECT_EQ(testing::os_thread_name(rig.driver.send_thread), "quintell-camera");
}

TEST(CameraThread, SendsAFrameWhileItIsYoungerThanOneSecond) {
  struct Case {
    Clock::duration age;
    bool live;
  };
  // Ages around the one-second limit: -5s is a store time ahead of the clock, counted as zero;
  // 999,999,999 ns is one nanosecond short and still live, while exactly 1000 ms is stale.
  for (Case c : {Case{0ms, true}, Case{-5s, true}, Case{999ms, true}, Case{999'999'999ns, true},
                 Case{1000ms, false}, Case{1500ms, false}}) {
    SCOPED_TRACE(std::chrono::nanoseconds(c.age).count());
    Rig rig;
    rig.driver.first_turn();
    // Stored while the thread is held inside its first send, so the next turn is the first to see
    // the frame.
    rig.store(42);
    // The frame is stamped at 1000h, so this sets its age for the next turn's check.
    rig.clock.set(1000h + c.age);
    EXPECT_EQ(rig.driver.next_turn(), c.live ? bgr_of(42) : placeholder());
  }
}

TEST(CameraThread, ResendsTheLiveFrameEveryTurnAndFallsBackAfterClear) {
  Rig rig;
  rig.driver.first_turn();
  rig.store(42);
  EXPECT_EQ(rig.driver.next_turn(), bgr_of(42));
  EXPECT_EQ(rig.driver.next_turn(), bgr_of(42));

  // clear keeps the pixels but drops their time, so each turn sends the placeholder until the next
  // store.
  rig.sink->clear();
  EXPECT_EQ(rig.driver.next_turn(), placeholder());
  EXPECT_EQ(rig.driver.next_turn(), placeholder());

  rig.store(43);
  EXPECT_EQ(rig.driver.next_turn(), bgr_of(43));
}

TEST(CameraThread, ABrokenSlotLockStopsTheThreadAndReleasesTheDevice) {
  quintell::log::Capture capture;
  Rig rig;
  rig.driver.first_turn();
  // Broken while the thread is held in its first send; once released, its second turn throws on
  // the lock.
  rig.break_slot();
  rig.driver.release_all();
  rig.thread.join();

  // Only delete and unload follow the sends, in that order: the camera is deleted before its
  // library is unloaded.
  EXPECT_EQ(rig.driver.events_after_sends(), (std::vector<std::string>{"delete", "unload"}));
  EXPECT_EQ(rig.driver.slot_shares_at_delete, 1) << "the thread's slot share goes before scDeleteCamera";
  // The throwing turn fails before copying, so the second turn never reaches the driver.
  EXPECT_EQ(rig.driver.sent.size(), 1u);
#if defined(_WIN32)
  // The log target differs by platform.
  auto lines = capture.messages("vcam_core::sink::windows");
#else
  auto lines = capture.messages("vcam_core::sink::linux");
#endif
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("vcam: camera thread stopped: ")) << lines[0];
  // The sink works on for its callers until they meet the broken lock themselves.
  EXPECT_THROW(rig.sink->clear(), std::logic_error);
}

// Encodes a uniform RGB PNG of any size with stb_image_write, used here for a placeholder of the
// wrong size.
std::vector<std::uint8_t> encode_rgb_png(int width, int height) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, 0x40);
  std::vector<std::uint8_t> png;
  // stb's writer calls this with output pieces; each is appended to the vector passed as context.
  auto append = [](void* out, void* data, int size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(out)->insert(static_cast<std::vector<std::uint8_t>*>(out)->end(), bytes,
                                                         bytes + size);
  };
  stbi_write_png_to_func(append, &png, width, height, 3, pixels.data(), width * 3);
  return png;
}

TEST(CameraThread, APlaceholderThatDoesNotDecodeStopsTheThreadBeforeAnySend) {
  auto truncated = std::vector<std::uint8_t>(embedded_placeholder_png().begin(), embedded_placeholder_png().end());
  truncated.resize(truncated.size() / 2);
  std::vector<std::uint8_t> not_png(64, 0x55);
  auto small = encode_rgb_png(640, 360);

  struct Case {
    const char* name;
    std::span<const std::uint8_t> png;
  };
  // Three inputs decode_placeholder rejects: 64 bytes that are not a PNG, the real PNG cut in
  // half, and a valid PNG of the wrong size.
  for (Case c : {Case{"not a png", not_png}, Case{"truncated", truncated}, Case{"640x360", small}}) {
    SCOPED_TRACE(c.name);
    auto rig = std::make_unique<Rig>(c.png);
    // The thread ends on its own when the decode throws, so this join returns without breaking the
    // slot.
    rig->thread.join();
    // No send appears at all: the device is released before the first turn.
    EXPECT_EQ(rig->driver.events, (std::vector<std::string>{"delete", "unload"}));
    // Only the sink's share of the slot is left when the camera is deleted.
    EXPECT_EQ(rig->driver.slot_shares_at_delete, 1);
  }
}

}  // namespace
}  // namespace vcam::sink
