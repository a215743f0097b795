/*
 * Connects pages, commands and the backend. Requests and messages from a page pass through the IPC
 * endpoint to the router, and scripts and window operations come back through `post`, which queues
 * them for the main thread. What a page owns sits in `pages_` under its mutex, and objects taken
 * out of it are released after the lock is dropped. Shutdown stops the workers first, then closes
 * `post`, then drains what is still queued.
 */
#include "platform/shell_core.h"

#include <chrono>
#include <thread>

#include "assets/app_scheme.h"
#include "bridge/builtin_namespaces.h"
#include "window/window_commands.h"

namespace kalvoren::platform {

// The parameters are moved from, so later initializers read the members instead. This relies on
// the declaration order in the class: `descriptor_`, `state_` and `invoke_key_` come before
// `router_`, and `router_` before `ipc_`.
ShellCore::ShellCore(BuilderState state, AppDescriptor descriptor, std::string invoke_key,
                     Backend& backend, unsigned workers)
    : state_(std::move(state)),
      descriptor_(std::move(descriptor)),
      invoke_key_(std::move(invoke_key)),
      backend_(backend),
      router_(descriptor_.security.allow_list, std::move(state_.own_commands), *this),
      ipc_{invoke_key_, assets::kPageOrigin, router_},
      workers_(workers) {
  namespaces_ = bridge::builtin_namespaces(descriptor_.package);
  namespaces_.push_back(std::make_unique<window::WindowCommands>());
  for (const auto& ns : namespaces_) router_.add_namespace(*ns);
  for (const auto& plugin : state_.plugins) router_.add_namespace(*plugin);
}

ShellCore::~ShellCore() { shutdown(); }

// Setup runs before the first plugin starts. The first refusal ends the loop, leaving earlier
// plugins started and later ones untouched.
std::expected<void, std::string> ShellCore::start_plugins() {
  state_.setup();
  for (const auto& plugin : state_.plugins) {
    const auto settings = descriptor_.plugin_settings.find(std::string(plugin->name()));
    // A plugin without an entry in the settings gets an empty text, and decides itself whether
    // that is acceptable.
    const std::string_view json =
        settings == descriptor_.plugin_settings.end() ? std::string_view{} : settings->second;
    if (auto started = plugin->start(json); !started)
      return std::unexpected("invalid configuration of `plugins." + std::string(plugin->name()) +
                             "`: " + started.error());
  }
  return {};
}

void ShellCore::add_window(const std::string& label) {
  std::lock_guard lock(pages_mutex_);
  pages_[label] = PageState{};
}

void ShellCore::remove_window(std::string_view label) {
  PageState gone;
  {
    std::lock_guard lock(pages_mutex_);
    const auto it = pages_.find(label);
    if (it == pages_.end()) return;
    gone = std::move(it->second);
    pages_.erase(it);
  }
  // `gone` is released here, outside the lock: its resources may send channel end items.
}

void ShellCore::page_navigated(std::string_view label) {
  // Declared outside the locked block so that the requests are released after the mutex is free;
  // the page's resources and channel data stay.
  std::deque<HeldRequest> released;
  {
    std::lock_guard lock(pages_mutex_);
    if (const auto it = pages_.find(label); it != pages_.end()) released.swap(it->second.held);
  }
}

void ShellCore::handle_ipc_request(const base::SchemeRequest& request,
                                   std::function<void(base::SchemeResponse)> respond, HeldRequest held) {
  // With any other outcome `held` is not stored, and this call's reference to it ends on return.
  if (bridge::handle_ipc_request(ipc_, request, std::move(respond)) != bridge::IpcOutcome::Unanswered)
    return;
  // It stays unanswered, but what it holds is bounded: the oldest goes first.
  HeldRequest released;
  // Locked after `released` is declared: locals are destroyed in reverse order, so the evicted
  // request goes once the mutex is free.
  std::lock_guard lock(pages_mutex_);
  const auto it = pages_.find(request.window_label);
  if (it == pages_.end()) return;
  auto& queue = it->second.held;
  queue.push_back(std::move(held));
  // With a limit of 16, the 17th request pushes out the first, and the queue is back at 16.
  if (queue.size() > kMaxHeldRequests) {
    released = std::move(queue.front());
    queue.pop_front();
  }
}

void ShellCore::handle_ipc_message(std::string_view window_label, std::string_view text,
                                   std::string_view page_url) {
  bridge::handle_ipc_message(ipc_, text, window_label, page_url,
                             [this, label = std::string(window_label)](std::string script) {
                               evaluate(label, std::move(script));
                             });
}

bool ShellCore::post(std::function<void()> work) {
  if (!open_) return false;
  // Counted before queueing, so that the shutdown cannot see zero while this work is still on its
  // way. The count drops only after the work has run.
  ++queued_for_main_;
  backend_.post_to_main([this, work = std::move(work)] {
    work();
    --queued_for_main_;
  });
  return true;
}

void ShellCore::spawn(bridge::Task task) {
  // Refused once the shutdown has begun: the task, and the call it would answer, are dropped.
  workers_.post(std::move(task));
}

void ShellCore::evaluate(std::string_view window_label, std::string script) {
  post([this, label = std::string(window_label), script = std::move(script)] {
    // Checked again here, since the shutdown may have begun between queueing and running.
    if (open_) backend_.evaluate_script(label, script);
  });
}

void ShellCore::window_call(std::string_view window_label, bridge::WindowOp op,
                            std::function<void(bridge::WindowResult)> done) {
  post([this, label = std::string(window_label), op, done = std::move(done)] {
    // Work that was queued in time still calls `done` after closing, with the error for a missing
    // window. If `post` refuses, `done` is destroyed without being called.
    done(open_ ? backend_.window_op(label, op)
               : bridge::WindowResult(std::unexpected(std::string(bridge::kWindowNotFound))));
  });
}

std::shared_ptr<bridge::ResourceTable> ShellCore::resources(std::string_view window_label) {
  std::lock_guard lock(pages_mutex_);
  const auto it = pages_.find(window_label);
  // The caller shares ownership, so the table outlives `remove_window` for as long as a task holds
  // it.
  return it == pages_.end() ? nullptr : it->second.resources;
}

std::shared_ptr<bridge::ChannelDataStore> ShellCore::channel_data(std::string_view window_label) {
  std::lock_guard lock(pages_mutex_);
  const auto it = pages_.find(window_label);
  return it == pages_.end() ? nullptr : it->second.channel_data;
}

bool ShellCore::request_exit(int code) {
  return post([this, code] {
    // Set before the loop is told to quit, so the code is in place when the loop returns.
    exit_code_ = code;
    backend_.quit_loop();
  });
}

void ShellCore::shutdown() {
  // Makes a second call harmless, as when the backend shuts down and the destructor follows.
  if (shut_down_) return;
  shut_down_ = true;
  // Long work first: transfers and subprocesses watch their stop token and end at once.
  workers_.stop();
  // `open_` is still true here: a task may be waiting for a window call, which needs both `post`
  // and the pumping to complete.
  workers_.join([this] { backend_.pump(); });
  open_ = false;
  // The pages' objects go; channel end items that they send now are dropped.
  std::map<std::string, PageState, std::less<>> pages;
  {
    std::lock_guard lock(pages_mutex_);
    pages.swap(pages_);
  }
  pages.clear();
  // Work queued for the main thread refers to this object: let it run (as no-ops) before we go.
  const auto deadline = std::chrono::steady_clock::now() + kMainQueueGrace;
  // The deadline bounds the wait if the main loop never gets to the queued work.
  while (queued_for_main_ > 0 && std::chrono::steady_clock::now() < deadline) {
    backend_.pump();
    if (queued_for_main_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace kalvoren::platform
