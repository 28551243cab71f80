/*
 * Tests Runtime and TaskHandle. block_on returns a task's value. abort stops a task at its next
 * wait, lets a step already under way finish, and wins over a wake-up that comes after it. join
 * waits for another task, and dropping a handle leaves the task running. Destroying the runtime
 * ends live tasks. Dropped gives tests a flag shared with the Marker that is passed into a task.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "quintell/queue.h"
#include "quintell/runtime.h"
#include "quintell/testing/eventually.h"

namespace quintell {
namespace {

using namespace std::chrono_literals;

using quintell::testing::eventually;

// Sets its flag when the frame that holds it is destroyed.
struct Dropped {
  // Shared between the Dropped and every Marker made from it, so the flag outlives the coroutine
  // frame.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  struct Marker {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Marker() { *flag = true; }
  };
  Marker marker() const { return {flag}; }
  bool operator()() const { return *flag; }
};

TEST(Runtime, BlockOnReturnsTheTasksValue) {
  Runtime rt{2};
  // A capture-free coroutine lambda; its argument is copied into the frame, so calling it inline
  // is fine.
  auto twice = [](int x) -> Task<int> { co_return 2 * x; };
  EXPECT_EQ(rt.block_on(twice(21)), 42);
}

TEST(Runtime, AbortStopsAWaitingTaskAndRunsItsDestructors) {
  Runtime rt{2};
  auto [tx, rx] = make_queue<int>();
  Dropped dropped;
  std::atomic<int> received = 0;
  auto handle = spawn(rt.executor(), [](QueueReceiver<int> rx, Dropped::Marker, std::atomic<int>& received) -> Task<void> {
    while (co_await rx.next()) ++received;
  }(std::move(rx), dropped.marker(), received));

  tx.send(1);
  // The task has taken the first item, so it is suspended in next() again, or about to be.
  ASSERT_TRUE(eventually([&] { return received == 1; }));
  EXPECT_FALSE(handle.finished());
  handle.abort();
  ASSERT_TRUE(handle.wait_finished(5s));
  EXPECT_TRUE(dropped());
  // send fails because the receiver, a parameter of the coroutine, was destroyed along with the
  // aborted task.
  EXPECT_FALSE(tx.send(2)) << "the aborted task's receiver should be gone";
}

TEST(Runtime, AbortOfABusyTaskTakesEffectAtItsNextWait) {
  Runtime rt{2};
  std::atomic<bool> busy = false;
  std::atomic<bool> go = false;
  std::atomic<int> steps = 0;
  auto [tx, rx] = make_queue<int>();
  // Both items are queued before the task starts, so taking the second would need no real wait.
  tx.send(1);
  tx.send(2);
  auto handle = spawn(rt.executor(), [](QueueReceiver<int> rx, std::atomic<bool>& busy, std::atomic<bool>& go,
                                        std::atomic<int>& steps) -> Task<void> {
    while (co_await rx.next()) {
      busy = true;
      while (!go) std::this_thread::yield();  // a step with no wait in it
      ++steps;
    }
  }(std::move(rx), busy, go, steps));

  // The abort is asked while the task is inside a step with no wait in it.
  ASSERT_TRUE(eventually([&] { return busy.load(); }));
  handle.abort();
  // Only now can the step finish; the abort takes effect at the next co_await.
  go = true;
  ASSERT_TRUE(handle.wait_finished(5s));
  // The step under way was finished; the second item, already queued, was never taken.
  EXPECT_EQ(steps, 1);
}

TEST(Runtime, AnAbortAskedBeforeAWakeUpWinsOverIt) {
  // Four workers and fifty rounds make a race between the abort and the wake-up likely to show.
  Runtime rt{4};
  for (int round = 0; round < 50; ++round) {
    auto [tx, rx] = make_queue<int>();
    std::atomic<int> received = 0;
    auto handle = spawn(rt.executor(), [](QueueReceiver<int> rx, std::atomic<int>& received) -> Task<void> {
      while (co_await rx.next()) ++received;
    }(std::move(rx), received));
    // receiver_waiting turns true once the task is suspended in next().
    ASSERT_TRUE(eventually([&] { return tx.receiver_waiting(); }));
    handle.abort();
    // The wake-up this send triggers comes after the abort, so it must not resume the loop body.
    tx.send(1);
    ASSERT_TRUE(handle.wait_finished(5s));
    ASSERT_EQ(received, 0) << "round " << round;
  }
}

TEST(Runtime, JoinWaitsForTheEndOfAnotherTask) {
  Runtime rt{2};
  auto [tx, rx] = make_queue<int>();
  auto worker = spawn(rt.executor(), [](QueueReceiver<int> rx) -> Task<void> {
    while (co_await rx.next()) {
    }
  }(std::move(rx)));
  std::atomic<bool> joined = false;
  // The handle is copied into the joiner, while worker keeps its own copy for the checks below.
  auto joiner = spawn(rt.executor(), [](TaskHandle worker, std::atomic<bool>& joined) -> Task<void> {
    co_await worker.join();
    joined = true;
  }(worker, joined));

  // The worker cannot end while tx lives, so the joiner is still suspended.
  EXPECT_FALSE(joined);
  { auto gone = std::move(tx); }  // the queue ends, so the worker ends
  ASSERT_TRUE(joiner.wait_finished(5s));
  EXPECT_TRUE(joined);
  EXPECT_TRUE(worker.finished());
  // Joining a finished task returns at once.
  rt.block_on(worker.join());
}

TEST(Runtime, DroppingTheHandleLeavesTheTaskRunning) {
  Runtime rt{2};
  auto [tx, rx] = make_queue<int>();
  std::atomic<int> received = 0;
  // The returned handle is discarded immediately.
  spawn(rt.executor(), [](QueueReceiver<int> rx, std::atomic<int>& received) -> Task<void> {
    while (co_await rx.next()) ++received;
  }(std::move(rx), received));
  tx.send(1);
  tx.send(2);
  EXPECT_TRUE(eventually([&] { return received == 2; }));
}

TEST(Runtime, DestructorStopsLiveTasks) {
  Dropped dropped;
  auto [tx, rx] = make_queue<int>();
  TaskHandle handle;
  {
    // The runtime is destroyed at the end of this block while the task is still waiting on the
    // queue.
    Runtime rt{2};
    handle = spawn(rt.executor(), [](QueueReceiver<int> rx, Dropped::Marker) -> Task<void> {
      while (co_await rx.next()) {
      }
    }(std::move(rx), dropped.marker()));
    tx.send(1);
  }
  // The sender is still alive, so only the runtime could have ended the task.
  EXPECT_TRUE(handle.finished());
  EXPECT_TRUE(dropped());
}

}  // namespace
}  // namespace quintell
