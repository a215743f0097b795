// The worker pool with real threads: tasks run off the caller's thread, a failing task does not
// end the program, tasks that wait do not hold up later ones, and stopping reaches tasks that wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/worker_pool.h"

namespace kalvoren::platform {
namespace {

using namespace std::chrono_literals;

// Waits until `stop` is requested, as a transfer waiting on a silent server does.
void wait_for_stop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait(lock, stop, [] { return false; });
}

TEST(WorkerPool, RunsTasksOnItsOwnThreadsAndSurvivesTheirExceptions) {
  WorkerPool pool(2);
  std::promise<std::thread::id> ran;
  ASSERT_TRUE(pool.post([](std::stop_token) { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.post([&](std::stop_token) { ran.set_value(std::this_thread::get_id()); }));
  auto id = ran.get_future();
  ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST(WorkerPool, StopReachesWaitingTasksDropsQueuedOnesAndRefusesNewOnes) {
  WorkerPool pool(2, 2);  // at its bound, so that tasks wait in the queue
  std::atomic<int> waiting{0}, ended{0}, queued_ran{0};
  for (int i = 0; i < 2; ++i)
    pool.post([&](std::stop_token stop) {
      ++waiting;
      wait_for_stop(stop);
      ++ended;
    });
  // Both workers are busy: these wait in the queue.
  auto marker = std::make_shared<int>(0);
  std::weak_ptr<int> watch = marker;
  for (int i = 0; i < 3; ++i) pool.post([&, marker](std::stop_token) { ++queued_ran; });
  marker.reset();
  while (waiting < 2) std::this_thread::sleep_for(1ms);

  pool.stop();
  EXPECT_TRUE(watch.expired()) << "queued tasks are dropped, with what they hold";
  EXPECT_FALSE(pool.post([&](std::stop_token) { ++queued_ran; }));
  int pumps = 0;
  pool.join([&] { ++pumps; });
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(queued_ran, 0);
}

TEST(WorkerPool, TasksThatWaitDoNotHoldUpLaterOnesAndTheExtraThreadsEndWhenIdle) {
  std::promise<void> later, again;
  std::latch gate(1);
  std::atomic<int> waiting{0}, released{0};
  WorkerPool pool(1, 16, 50ms);

  // Each later task finds a thread of its own, however many wait before it.
  for (int i = 0; i < 6; ++i)
    pool.post([&](std::stop_token) {
      ++waiting;
      gate.wait();
      ++released;
    });
  pool.post([&](std::stop_token) { later.set_value(); });
  const bool later_ran = later.get_future().wait_for(10s) == std::future_status::ready;
  // The six were taken by threads before the later one (the queue is in order), but a thread may not have
  // reached its first line yet: give them the time to, with the gate still closed.
  const auto started_by = std::chrono::steady_clock::now() + 10s;
  while (waiting < 6 && std::chrono::steady_clock::now() < started_by) std::this_thread::sleep_for(1ms);
  const int waiting_at_once = waiting;
  gate.count_down();
  ASSERT_TRUE(later_ran);
  EXPECT_EQ(waiting_at_once, 6) << "every waiting task has a thread of its own while the gate is closed";

  // Once they are done, the pool shrinks back to the threads it keeps...
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.thread_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_EQ(released, 6);

  // ...and grows again when work waits anew.
  for (int i = 0; i < 2; ++i) pool.post(wait_for_stop);
  pool.post([&](std::stop_token) { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, DestroyingAPoolWithBusyThreadsStopsAndJoinsThem) {
  std::atomic<bool> saw_stop{false};
  {
    WorkerPool pool(1);
    std::promise<void> started;
    pool.post([&](std::stop_token stop) {
      started.set_value();
      wait_for_stop(stop);
      saw_stop = true;
    });
    started.get_future().wait();
  }
  EXPECT_TRUE(saw_stop);
}

}  // namespace
}  // namespace kalvoren::platform
