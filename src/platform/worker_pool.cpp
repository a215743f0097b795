#include "platform/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>

namespace kalvoren::platform {

unsigned WorkerPool::default_size() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

WorkerPool::WorkerPool(unsigned threads) {
  running_ = threads;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i] {
      const std::string name = "kv-worker-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      work();
      running_.fetch_sub(1);
    });
  }
}

WorkerPool::~WorkerPool() {
  stop();
  join([] {});
}

bool WorkerPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;  // `task` goes with this frame, on the caller's thread
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  stop_.request_stop();
  ready_.notify_all();
  // Destroyed outside the lock: a task's captures may do work of their own when they go.
}

void WorkerPool::join(const std::function<void()>& pump) {
  while (running_.load() > 0) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void WorkerPool::work() {
  const std::stop_token stop = stop_.get_token();
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A task answers its own call (spawn_call turns exceptions into rejections); this is the last
    // guard, so that a fault in one task cannot end the program.
    try {
      task(stop);
    } catch (const std::exception& error) {
      std::cerr << "kalvoren: a background task failed: " << error.what() << std::endl;
    } catch (...) {
      std::cerr << "kalvoren: a background task failed" << std::endl;
    }
  }
}

}  // namespace kalvoren::platform
