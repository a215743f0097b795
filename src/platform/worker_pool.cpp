#include "platform/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <system_error>

namespace kalvoren::platform {

unsigned WorkerPool::default_size() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

WorkerPool::WorkerPool(unsigned threads, unsigned max_threads, std::chrono::milliseconds extra_thread_idle)
    : threads_kept_(threads), max_threads_(std::max(threads, max_threads)), extra_thread_idle_(extra_thread_idle) {
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < threads; ++i) start_thread();
}

WorkerPool::~WorkerPool() {
  stop();
  join([] {});
}

void WorkerPool::start_thread() {
  // The lowest free index, so that names stay short and tell how many threads there are.
  unsigned index = 0;
  while (threads_.contains(index)) ++index;
  running_.fetch_add(1);
  try {
    threads_.emplace(index, std::thread([this, index] { work(index); }));
  } catch (const std::system_error&) {
    running_.fetch_sub(1);
    throw;
  }
}

bool WorkerPool::post(Task task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;  // `task` goes with this frame, on the caller's thread
    tasks_.push_back(std::move(task));
    // Each idle thread takes one queued task; a task beyond them would wait for a busy one.
    if (tasks_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        start_thread();
      } catch (const std::system_error&) {
        // No thread to be had: the task waits for one of the others.
      }
    }
    ended.swap(ended_);
  }
  ready_.notify_one();
  for (auto& thread : ended) thread.join();  // they have left their work: this is short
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
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread.join();
}

unsigned WorkerPool::thread_count() {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

void WorkerPool::work(unsigned index) {
  const std::string name = "kv-worker-" + std::to_string(index);
  pthread_setname_np(pthread_self(), name.c_str());
  const std::stop_token stop = stop_.get_token();
  const auto has_work = [this] { return stopping_ || !tasks_.empty(); };
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woken = true;
    if (threads_.size() > threads_kept_)
      woken = ready_.wait_for(lock, extra_thread_idle_, has_work);
    else
      ready_.wait(lock, has_work);
    --idle_;
    if (stopping_) break;
    // Idle for long while the pool has more than it keeps: this one goes.
    if (!woken) {
      if (threads_.size() > threads_kept_) break;
      continue;
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    // A task answers its own call (spawn_call turns exceptions into rejections); this is the last
    // guard, so that a fault in one task cannot end the program.
    try {
      task(stop);
    } catch (const std::exception& error) {
      std::cerr << "kalvoren: a background task failed: " << error.what() << std::endl;
    } catch (...) {
      std::cerr << "kalvoren: a background task failed" << std::endl;
    }
    task = nullptr;  // its captures go outside the lock too
    lock.lock();
  }
  // The handle of this thread is joined by whoever next posts, or by `join`.
  const auto self = threads_.find(index);
  ended_.push_back(std::move(self->second));
  threads_.erase(self);
  lock.unlock();
  running_.fetch_sub(1);
}

}  // namespace kalvoren::platform
