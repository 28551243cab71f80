/*
 * Tests the base concurrency primitives, each driven by tasks on a Runtime and observed from the
 * test thread. AsyncMutex grants the lock in the order it was asked for and does not stay locked
 * for an aborted waiter. Watch coalesces writes into one change and wakes every waiter, answering
 * false once the sender is gone. Queue keeps order and still delivers after the last sender
 * leaves. FrameStream keeps only the newest untaken frame, counts and logs drops, closes and
 * detaches. Guarded reports broken after a holder leaves by exception. Journal records the order
 * of steps taken on worker threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quintell/async_mutex.h"
#include "quintell/frame_stream.h"
#include "quintell/guarded.h"
#include "quintell/log.h"
#include "quintell/queue.h"
#include "quintell/runtime.h"
#include "quintell/testing/eventually.h"
#include "quintell/watch.h"

namespace quintell {
namespace {

using namespace std::chrono_literals;

using quintell::testing::eventually;

// Thread-safe list of what tasks did, in order.
struct Journal {
  // Guards entries because tasks add from worker threads while the test thread reads.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(e));
  }
  // Returns a copy, so callers can compare and count without holding the lock.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// ---- AsyncMutex

Task<void> hold_until(AsyncMutex& mutex, std::string name, Journal& journal, QueueReceiver<int> release) {
  journal.add(name + " asks");
  // Suspends until the lock is granted; the guard lives until the coroutine ends, so the lock is
  // released only after "releases" is journaled.
  auto guard = co_await mutex.lock();
  journal.add(name + " holds");
  // The value received is ignored: the send from the test decides how long this task holds the
  // lock.
  co_await release.next();
  journal.add(name + " releases");
}

TEST(AsyncMutex, OneHolderAtATimeInTheOrderAsked) {
  // One worker: a task that has said "asks" has also queued for the lock before another runs.
  Runtime rt{1};
  AsyncMutex mutex;
  Journal journal;
  std::vector<QueueSender<int>> releases;
  std::vector<TaskHandle> tasks;
  // Each task is spawned only after the previous one has reached its mark, fixing the order in
  // which the lock is asked for.
  for (std::string name : {"a", "b", "c"}) {
    auto [tx, rx] = make_queue<int>();
    releases.push_back(tx);
    tasks.push_back(spawn(rt.executor(), hold_until(mutex, name, journal, std::move(rx))));
    // "a" holds before "b" asks; a task that has asked is queued before the next one starts.
    auto mark = name == "a" ? name + " holds" : name + " asks";
    ASSERT_TRUE(eventually([&] { return std::ranges::count(journal.get(), mark) == 1; }));
  }
  // Four entries: a asks, a holds, b asks, c asks; b and c are now both queued.
  ASSERT_TRUE(eventually([&] { return journal.get().size() == 4; }));
  releases[2].send(0);  // c may not run ahead: it is not the holder
  releases[0].send(0);
  // Only a can finish here; b is still waiting for the lock, and c for the lock and then its
  // release.
  ASSERT_TRUE(tasks[0].wait_finished(5s));
  // Waiting for "b holds" before releasing b shows the lock passed to b, the first to ask, not to
  // c, whose release was already sent.
  ASSERT_TRUE(eventually([&] { return std::ranges::count(journal.get(), "b holds") == 1; }));
  releases[1].send(0);
  for (auto& t : tasks) ASSERT_TRUE(t.wait_finished(5s));
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"a asks", "a holds", "b asks", "c asks", "a releases", "b holds",
                                                     "b releases", "c holds", "c releases"}));
  // Every guard is gone, so the lock must be free.
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, ACancelledWaiterDoesNotKeepTheLock) {
  Runtime rt{1};
  AsyncMutex mutex;
  Journal journal;
  // Each holder gets its own queue, so the test releases them one at a time.
  auto [release_a, rx_a] = make_queue<int>();
  auto [release_b, rx_b] = make_queue<int>();
  auto a = spawn(rt.executor(), hold_until(mutex, "a", journal, std::move(rx_a)));
  // Two entries mean a asked and holds the lock.
  ASSERT_TRUE(eventually([&] { return journal.get().size() == 2; }));
  auto b = spawn(rt.executor(), hold_until(mutex, "b", journal, std::move(rx_b)));
  // Three entries mean b has asked and is queued behind a.
  ASSERT_TRUE(eventually([&] { return journal.get().size() == 3; }));
  // b is aborted while it waits for the lock.
  b.abort();
  ASSERT_TRUE(b.wait_finished(5s));
  release_a.send(0);
  ASSERT_TRUE(a.wait_finished(5s));
  // Had the lock been handed to the aborted b, it would still be locked here and c below would
  // never get it.
  EXPECT_FALSE(mutex.is_locked());
  auto [release_c, rx_c] = make_queue<int>();
  // The release is queued before c runs, so c's wait returns at once and block_on can finish.
  release_c.send(0);
  rt.block_on(hold_until(mutex, "c", journal, std::move(rx_c)));
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"a asks", "a holds", "b asks", "a releases", "c asks", "c holds",
                                                     "c releases"}));
}

// ---- Watch

TEST(Watch, WritesFasterThanTheReaderAreOneChangeWithTheLastValue) {
  // Two workers run the tasks while the test thread sends and checks.
  Runtime rt{2};
  WatchSender<int> tx(0);
  auto rx = tx.subscribe();
  // A new receiver counts the value present at subscription as already seen.
  EXPECT_FALSE(rx.has_changed());
  tx.send(1);
  tx.send(2);
  tx.send(3);
  // Three sends before the reader looks give a single change, and changed() returns true.
  EXPECT_TRUE(rt.block_on(rx.changed()));
  EXPECT_EQ(rx.current(), 3);
  // Reading the change marks it seen, so nothing is pending afterwards.
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, AReceiverMadeLaterHasSeenTheCurrentValue) {
  Runtime rt{2};
  WatchSender<int> tx(0);
  tx.send(7);
  auto rx = tx.subscribe();
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.current(), 7);
  // The receiver is copied into the coroutine frame with 7 already seen, so any later send is a
  // change for it.
  auto waiter = spawn(rt.executor(), [](WatchReceiver<int> rx, WatchSender<int>& tx) -> Task<void> {
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.current(), 8);
    (void)tx;
  }(rx, tx));
  // Whether or not the waiter has suspended yet, 8 is newer than what its copy saw, so changed()
  // returns true.
  tx.send(8);
  EXPECT_TRUE(waiter.wait_finished(5s));
}

TEST(Watch, AWriteWithNoReceiverSucceeds) {
  WatchSender<std::string> tx("idle");
  // No receiver exists, yet the send still stores the value.
  tx.send("connecting");
  EXPECT_EQ(tx.current(), "connecting");
}

// All three receivers are subscribed before the send, so each one has a change to wake for.
TEST(Watch, EveryWaitingReceiverWakes) {
  Runtime rt{2};
  WatchSender<int> tx(0);
  std::atomic<int> woken = 0;
  std::vector<TaskHandle> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(spawn(rt.executor(), [](WatchReceiver<int> rx, std::atomic<int>& woken) -> Task<void> {
      if (co_await rx.changed()) ++woken;
    }(tx.subscribe(), woken)));
  tx.send(1);
  for (auto& w : waiters) ASSERT_TRUE(w.wait_finished(5s));
  EXPECT_EQ(woken, 3);
}

TEST(Watch, TheSenderGoingWakesAWaiterWithFalse) {
  Runtime rt{2};
  // Held in a shared_ptr so the sender can be destroyed while the receivers live on.
  auto tx = std::make_shared<WatchSender<int>>(0);
  std::atomic<int> answer = -1;
  auto waiter = spawn(rt.executor(), [](WatchReceiver<int> rx, std::atomic<int>& answer) -> Task<void> {
    answer = co_await rx.changed();
  }(tx->subscribe(), answer));
  auto rx = tx->subscribe();
  // Destroying the sender wakes the suspended waiter.
  tx.reset();
  ASSERT_TRUE(waiter.wait_finished(5s));
  // Zero is the false that changed() answered.
  EXPECT_EQ(answer, 0);
  // A receiver made before the sender went also gets false at once, and keeps the last value.
  EXPECT_FALSE(rt.block_on(rx.changed()));
  EXPECT_EQ(rx.current(), 0);
}

// ---- Queue

TEST(Queue, KeepsOrderAndEndsWhenTheLastSenderIsGoneAndDrained) {
  Runtime rt{2};
  auto [tx, rx] = make_queue<int>();
  // The copy is a second sender on the same queue; the queue ends only when both are gone.
  auto copy = tx;
  tx.send(1);
  copy.send(2);
  tx.send(3);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rt.block_on(rx.next()), 1);
  { auto gone = std::move(copy); }  // the last sender: what was sent is still delivered
  EXPECT_EQ(rt.block_on(rx.next()), 2);
  EXPECT_EQ(rt.block_on(rx.next()), 3);
  // Nothing is left and no sender remains, so next() gives nullopt.
  EXPECT_EQ(rt.block_on(rx.next()), std::nullopt);
}

TEST(Queue, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_queue<int>();
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  // With the receiver destroyed, send reports failure by returning false.
  EXPECT_FALSE(tx.send(2));
}

TEST(Queue, AWaitingReceiverWakesOnSendAndOnEnd) {
  Runtime rt{2};
  auto [tx, rx] = make_queue<int>();
  Journal journal;
  auto reader = spawn(rt.executor(), [](QueueReceiver<int> rx, Journal& journal) -> Task<void> {
    while (auto item = co_await rx.next()) journal.add(std::to_string(*item));
    journal.add("end");
  }(std::move(rx), journal));
  tx.send(5);
  // The test waits for the item to be taken before dropping the sender, so "5" is journaled before
  // "end".
  ASSERT_TRUE(eventually([&] { return journal.get().size() == 1; }));
  { auto gone = std::move(tx); }
  ASSERT_TRUE(reader.wait_finished(5s));
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"5", "end"}));
}

// ---- FrameStream

TEST(FrameStream, ANewerFrameReplacesTheUntakenOne) {
  Runtime rt{2};
  // The capture keeps overflow warnings out of the test output.
  log::Capture capture;
  FrameStream<int> stream;
  auto writer = stream.writer();
  writer.push(1);
  writer.push(2);
  writer.push(3);
  // The stream holds a single slot: 2 replaced 1 and 3 replaced 2, so next() gives 3 and two were
  // dropped.
  EXPECT_EQ(rt.block_on(stream.next()), 3);
  EXPECT_EQ(stream.dropped(), 2u);
  writer.push(4);  // the slot was empty: nothing is dropped
  EXPECT_EQ(rt.block_on(stream.next()), 4);
  EXPECT_EQ(stream.dropped(), 2u);
}

TEST(FrameStream, OverflowIsLoggedOnTheFirstDropAndEveryHundredth) {
  log::Capture capture;
  FrameStream<int> stream;
  auto writer = stream.writer();
  // 251 pushes: the first fills the slot and each later one replaces it, so 250 drops. Warnings
  // come at drops 1, 100 and 200; 250 is not a multiple of 100, so three in all.
  for (int i = 0; i <= 250; ++i) writer.push(i);  // 250 drops
  EXPECT_EQ(stream.dropped(), 250u);
  // Overflow warnings are logged under the target "libwebrtc".
  auto warnings = capture.records("libwebrtc");
  ASSERT_EQ(warnings.size(), 3u);
  for (auto& r : warnings) EXPECT_EQ(r.level, log::Level::warn);
  EXPECT_EQ(warnings[0].message, "native video stream queue overflow; dropped 1 queued frames");
  EXPECT_EQ(warnings[1].message, "native video stream queue overflow; dropped 100 queued frames");
  EXPECT_EQ(warnings[2].message, "native video stream queue overflow; dropped 200 queued frames");
}

TEST(FrameStream, EndsWhenClosedAndAWaitingReaderIsWoken) {
  Runtime rt{2};
  FrameStream<int> stream;
  auto writer = stream.writer();
  std::atomic<bool> ended = false;
  auto reader = spawn(rt.executor(), [](FrameStream<int>& stream, std::atomic<bool>& ended) -> Task<void> {
    // The loop ends when next() yields nothing, which happens only after close.
    while (co_await stream.next()) {
    }
    ended = true;
  }(stream, ended));
  writer.push(1);
  writer.close();
  ASSERT_TRUE(reader.wait_finished(5s));
  EXPECT_TRUE(ended);
  // Once closed, push refuses the frame and returns false.
  EXPECT_FALSE(writer.push(2));
}

TEST(FrameStream, ReleasingTheReadingEndDetachesOnceAndRefusesFrames) {
  int detached = 0;
  // Declared outside the block, so the writer outlives the stream.
  FrameStreamWriter<std::shared_ptr<int>> writer;
  auto frame = std::make_shared<int>(1);
  {
    // The callback counts detaches.
    FrameStream<std::shared_ptr<int>> stream([&] { ++detached; });
    writer = stream.writer();
    writer.push(frame);
    // The move hands the reading end to moved; both are destroyed at the end of the block, yet
    // only one detach follows.
    auto moved = std::move(stream);  // a moved-from end detaches nothing
    EXPECT_EQ(detached, 0);
  }
  EXPECT_EQ(detached, 1);
  EXPECT_TRUE(writer.closed());
  EXPECT_FALSE(writer.push(frame));
  // A use_count of one means the stream's copy of the frame was destroyed with it.
  EXPECT_EQ(frame.use_count(), 1) << "the untaken frame should be released with the stream";
}

// ---- Guarded

TEST(Guarded, AHolderLeavingByExceptionBreaksTheLock) {
  Guarded<int> value(1);
  {
    auto lock = value.lock();
    // A fresh value is not broken.
    EXPECT_FALSE(lock.broken());
    *lock = 2;
  }
  EXPECT_FALSE(value.broken());
  try {
    auto lock = value.lock();
    // The lock is destroyed during unwinding, and that marks the value broken.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.broken());
  auto lock = value.lock();
  EXPECT_TRUE(lock.broken());
  // A broken value can still be locked, and it holds the last write, 2.
  EXPECT_EQ(*lock, 2);
}

}  // namespace
}  // namespace quintell
