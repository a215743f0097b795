#pragma once
// A pool of worker threads for the asynchronous commands. A task may wait a long time on the
// network or a subprocess, so a task never waits for a busy thread: while every thread is busy the
// pool adds one, up to a bound, and threads beyond the first ones end once they have been idle for
// a while.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kalvoren::platform {

class WorkerPool {
 public:
  using Task = std::function<void(std::stop_token)>;

  // Far above what the page starts at once; a stalled transfer gives up on its own in minutes.
  static constexpr unsigned kMaxThreads = 64;
  static constexpr std::chrono::milliseconds kExtraThreadIdle = std::chrono::seconds(60);

  // `threads` live as long as the pool; up to `max_threads` while tasks wait for a thread.
  explicit WorkerPool(unsigned threads = default_size(), unsigned max_threads = kMaxThreads,
                      std::chrono::milliseconds extra_thread_idle = kExtraThreadIdle);
  ~WorkerPool();  // stops, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; false once the pool is stopping, and the task is then dropped unrun.
  bool post(Task task);

  // Asks the running tasks to stop through their stop token, drops the queued ones and refuses
  // new ones. Dropped tasks are destroyed on the calling thread.
  void stop();

  // Waits for the threads to end (after `stop`), calling `pump` meanwhile: a task may wait for
  // work that only the caller's thread can do.
  void join(const std::function<void()>& pump);

  // The threads that have not ended.
  unsigned thread_count();

  static unsigned default_size();

 private:
  void start_thread();  // with mutex_ held
  void work(unsigned index);

  const unsigned threads_kept_;
  const unsigned max_threads_;
  const std::chrono::milliseconds extra_thread_idle_;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  unsigned idle_ = 0;                         // threads waiting for a task
  std::map<unsigned, std::thread> threads_;  // by the index in their name
  std::vector<std::thread> ended_;            // threads done with their work, to be joined
  std::stop_source stop_;
  std::atomic<unsigned> running_{0};
};

}  // namespace kalvoren::platform
