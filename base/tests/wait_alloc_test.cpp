// A steady stream of waits and wake-ups costs the heap nothing: counted with the allocation
// functions replaced, so a binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "quintell/frame_stream.h"
#include "quintell/runtime.h"
#include "quintell/testing/allocation_counter.h"
#include "quintell/watch.h"

namespace quintell {
namespace {

using namespace std::chrono_literals;
using quintell::testing::AllocationCounter;

// What the reading task has taken so far, for the feeding thread to wait on.
struct Progress {
  std::mutex mutex;
  std::condition_variable cv;
  int taken = 0;

  void step() {
    {
      std::lock_guard lock(mutex);
      ++taken;
    }
    cv.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return taken >= n; });
  }
};

// The co_await stays out of the loop's condition: g++ 12 mishandles the awaitable there.
Task<void> read_frames(FrameStream<int>& stream, Progress& progress) {
  for (;;) {
    auto frame = co_await stream.next();
    if (!frame) co_return;
    progress.step();
  }
}

Task<void> read_changes(WatchReceiver<int> rx, Progress& progress) {
  for (;;) {
    const bool changed = co_await rx.changed();
    if (!changed) co_return;
    progress.step();
  }
}

constexpr int warm_up = 50, counted = 1000;
// What "nothing per item" allows: the recycling caches and the waiter lists reach their steady
// size the first time each path is taken (the reader finding the item already there, or
// suspending and being woken), and on a busy machine that may fall among the counted items. A
// handful, then, but never one per item.
constexpr long settling = counted / 100;

// Feeds items from this plain thread, as a decoder does, each after the reader took the one
// before, so that the reader suspends and is woken for (nearly) every item; returns the
// allocations of the counted items. One worker thread: with several, a block that asio's
// recycling allocator hands out on one worker may come back on another whose cache is full, so
// the count then depends on scheduling (the allocation benchmark prints it for a real runtime).
template <class Feed>
long allocations_while_fed(Progress& progress, Feed feed) {
  for (int i = 1; i <= warm_up; ++i) {
    feed(i);
    if (!progress.wait_for(i)) return -1;
  }
  AllocationCounter allocs;
  for (int i = warm_up + 1; i <= warm_up + counted; ++i) {
    feed(i);
    if (!progress.wait_for(i)) return -1;
  }
  return allocs.tally().count;
}

TEST(WaitAllocations, AFrameStreamFedFromAnotherThreadAllocatesNothingPerFrame) {
  Runtime rt{1};
  FrameStream<int> stream;
  auto writer = stream.writer();
  Progress progress;
  auto task = spawn(rt.executor(), read_frames(stream, progress));
  const long allocations = allocations_while_fed(progress, [&](int i) { writer.push(i); });
  EXPECT_GE(allocations, 0) << "the reader stopped taking items";
  EXPECT_LE(allocations, settling);
  task.abort();
  EXPECT_TRUE(task.wait_finished(10s));
}

TEST(WaitAllocations, AWatchAllocatesNothingPerChange) {
  Runtime rt{1};
  auto tx = std::make_shared<WatchSender<int>>(0);
  Progress progress;
  auto task = spawn(rt.executor(), read_changes(tx->subscribe(), progress));
  const long allocations = allocations_while_fed(progress, [&](int i) { tx->send(i); });
  EXPECT_GE(allocations, 0) << "the reader stopped taking items";
  EXPECT_LE(allocations, settling);
  task.abort();
  EXPECT_TRUE(task.wait_finished(10s));
}

}  // namespace
}  // namespace quintell
