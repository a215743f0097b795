#pragma once
// A small pool of worker threads for the asynchronous commands.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvoren::platform {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads = default_size());
  ~WorkerPool();  // finishes the queued tasks, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

  // Finishes the queued tasks and joins the threads, calling `pump` meanwhile: tasks may wait for
  // work that only the caller's thread can do.
  void drain(const std::function<void()>& pump);

  static unsigned default_size();

 private:
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::jthread> threads_;
  std::atomic<unsigned> running_{0};
};

}  // namespace kalvoren::platform
