/*
 * Lets bridge code be tested on the calling thread: work and callbacks finish before the call
 * returns, and what was asked for is left in public vectors for the test to read. An unknown
 * window label yields an error or a null pointer, except in evaluate, which records a script for
 * whatever label it gets.
 */
#pragma once
// A runtime without a window system: tasks run at once, evaluated scripts and window work are
// recorded, and only the window "main" exists.
#include <map>
#include <mutex>
#include <vector>

#include "bridge/runtime.h"

namespace kalvoren::test {

class FakeRuntime final : public bridge::Runtime {
 public:
  // A default-made stop token never reports a stop, so a task that loops until stopped would not
  // return from here.
  void spawn(bridge::Task task) override { task(std::stop_token{}); }
  void evaluate(std::string_view label, std::string script) override {
    // Guards scripts; a test that reads them while other threads may still evaluate should hold it
    // too.
    std::lock_guard lock(mutex);
    scripts.emplace_back(std::string(label), std::move(script));
  }
  void window_call(std::string_view label, bridge::WindowOp op,
                   std::function<void(bridge::WindowResult)> done) override {
    if (label != "main") return done(std::unexpected(std::string(bridge::kWindowNotFound)));
    window_ops.push_back(op);
    done(bridge::Json(nullptr));
  }
  std::shared_ptr<bridge::ResourceTable> resources(std::string_view label) override {
    return label == "main" ? table : nullptr;
  }
  std::shared_ptr<bridge::ChannelDataStore> channel_data(std::string_view label) override {
    return label == "main" ? store : nullptr;
  }
  bool request_exit(int code) override {
    exit_codes.push_back(code);
    return true;
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<bridge::WindowOp> window_ops;
  std::vector<int> exit_codes;
  std::shared_ptr<bridge::ResourceTable> table = std::make_shared<bridge::ResourceTable>();
  std::shared_ptr<bridge::ChannelDataStore> store = std::make_shared<bridge::ChannelDataStore>();
};

}  // namespace kalvoren::test
