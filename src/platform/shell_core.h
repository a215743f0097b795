#pragma once
// The platform-neutral half of the platform layer: the command router and its namespaces, the
// bridge's two entry points, each window's resource table and channel store, the worker pool and
// the shutdown. A backend (GTK today) brings windows, web views, schemes and the main loop, and
// reaches the core only through the calls below.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/scheme_message.h"
#include "bridge/ipc.h"
#include "bridge/router.h"
#include "bridge/runtime.h"
#include "platform/app_descriptor.h"
#include "platform/builder_state.h"
#include "platform/worker_pool.h"

namespace kalvoren::platform {

// What the core asks of the backend's main thread.
class Backend {
 public:
  virtual ~Backend() = default;
  // Queues work for the main thread; from any thread.
  virtual void post_to_main(std::function<void()> work) = 0;
  // Runs the main loop's pending work once without blocking (main thread, during the shutdown).
  virtual void pump() = 0;
  // Main thread only.
  virtual void evaluate_script(std::string_view window_label, const std::string& script) = 0;
  virtual bridge::WindowResult window_op(std::string_view window_label, bridge::WindowOp op) = 0;
  virtual void quit_loop() = 0;
};

// A scheme request left unanswered on purpose (a call with a wrong invoke key). Dropping the last
// reference releases it in whatever way the backend chose.
using HeldRequest = std::shared_ptr<void>;

class ShellCore final : public bridge::Runtime {
 public:
  // Unanswered requests kept per window; past this the oldest is released.
  static constexpr std::size_t kMaxHeldRequests = 16;
  // How long the shutdown waits for work already queued for the main thread.
  static constexpr std::chrono::milliseconds kMainQueueGrace{2000};

  ShellCore(BuilderState state, AppDescriptor descriptor, std::string invoke_key, Backend& backend,
            unsigned workers = WorkerPool::default_size());
  ~ShellCore() override;  // shuts down if the backend did not

  const AppDescriptor& descriptor() const { return descriptor_; }
  BuilderState& state() { return state_; }

  // Reads each plugin's settings; the first refusal is the text of the failed start.
  std::expected<void, std::string> start_plugins();

  // Main thread. A window's page state lives from `add_window` to `remove_window`.
  void add_window(const std::string& label);
  void remove_window(std::string_view label);
  // The page is navigating away: what it made us hold goes.
  void page_navigated(std::string_view label);

  // The bridge's entry points (main thread). `hold` receives the request when it is left
  // unanswered.
  void handle_ipc_request(const base::SchemeRequest& request,
                          std::function<void(base::SchemeResponse)> respond, HeldRequest held);
  void handle_ipc_message(std::string_view window_label, std::string_view text, std::string_view page_url);

  // Main thread, after the event loop has ended: stops every task through its stop token, waits
  // for them (serving the main thread meanwhile), then drops what the windows' pages held.
  // Afterwards nothing reaches a page or the main loop any more.
  void shutdown();

  int exit_code() const { return exit_code_; }

  // bridge::Runtime
  void spawn(bridge::Task task) override;
  void evaluate(std::string_view window_label, std::string script) override;
  void window_call(std::string_view window_label, bridge::WindowOp op,
                   std::function<void(bridge::WindowResult)> done) override;
  std::shared_ptr<bridge::ResourceTable> resources(std::string_view window_label) override;
  std::shared_ptr<bridge::ChannelDataStore> channel_data(std::string_view window_label) override;
  bool request_exit(int code) override;

 private:
  struct PageState {
    std::shared_ptr<bridge::ResourceTable> resources = std::make_shared<bridge::ResourceTable>();
    std::shared_ptr<bridge::ChannelDataStore> channel_data = std::make_shared<bridge::ChannelDataStore>();
    std::deque<HeldRequest> held;
  };

  // Queues main-thread work that uses this object; the shutdown waits until it has all run.
  bool post(std::function<void()> work);

  BuilderState state_;
  AppDescriptor descriptor_;
  std::string invoke_key_;
  Backend& backend_;
  std::vector<std::unique_ptr<bridge::CommandNamespace>> namespaces_;
  bridge::Router router_;
  bridge::IpcEndpoint ipc_;

  std::mutex pages_mutex_;  // guards one lookup, insertion or removal in pages_
  std::map<std::string, PageState, std::less<>> pages_;
  std::atomic<bool> open_{true};       // false once the shutdown has stopped the tasks
  std::atomic<int> queued_for_main_{0};
  bool shut_down_ = false;
  int exit_code_ = 0;  // main thread
  WorkerPool workers_;  // last: its threads stop before anything they use goes
};

}  // namespace kalvoren::platform
