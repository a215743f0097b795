#pragma once
// A backend whose main thread is the test's own thread: work posted from any thread waits in a
// queue until the test pumps it, as a real main loop would run it.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell_core.h"

namespace kalvoren::test {

class FakeBackend final : public platform::Backend {
 public:
  void post_to_main(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  void pump() override {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }
  void evaluate_script(std::string_view label, const std::string& script) override {
    check_main_thread();
    std::lock_guard lock(mutex_);
    scripts_.emplace_back(std::string(label) + ": " + script);
  }
  bridge::WindowResult window_op(std::string_view label, bridge::WindowOp) override {
    check_main_thread();
    if (label != "main") return std::unexpected(std::string(bridge::kWindowNotFound));
    return bridge::Json("done on main");
  }
  void quit_loop() override { quit_requests.fetch_add(1); }

  std::vector<std::string> scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<int> off_main_calls{0};
  std::atomic<int> quit_requests{0};

 private:
  void check_main_thread() {
    if (std::this_thread::get_id() != main_thread) off_main_calls.fetch_add(1);
  }
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> scripts_;
};

}  // namespace kalvoren::test
