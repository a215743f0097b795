#pragma once
// A small pool of worker threads for the asynchronous commands.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kalvoren::platform {

class WorkerPool {
 public:
  using Task = std::function<void(std::stop_token)>;

  explicit WorkerPool(unsigned threads = default_size());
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

  static unsigned default_size();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::stop_source stop_;
  std::atomic<unsigned> running_{0};
  std::vector<std::thread> threads_;  // last: every member that the threads use exists before them
};

}  // namespace kalvoren::platform
