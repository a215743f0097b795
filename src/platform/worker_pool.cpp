#include "platform/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <string>

namespace kalvoren::platform {

unsigned WorkerPool::default_size() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

WorkerPool::WorkerPool(unsigned threads) {
  running_ = threads;
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i](std::stop_token stop) {
      const std::string name = "kv-worker-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      work(stop);
      running_.fetch_sub(1);
    });
  }
}

WorkerPool::~WorkerPool() {
  for (auto& thread : threads_) thread.request_stop();
  ready_.notify_all();
}

void WorkerPool::drain(const std::function<void()>& pump) {
  for (auto& thread : threads_) thread.request_stop();
  ready_.notify_all();
  while (running_.load() > 0) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  threads_.clear();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::work(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, stop, [this] { return !tasks_.empty(); });
      if (tasks_.empty()) return;  // stop requested and nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace kalvoren::platform
