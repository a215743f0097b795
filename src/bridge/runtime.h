#pragma once
// What commands may ask of the platform layer. Implemented by the backend; every member may be
// called from any thread.
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "bridge/channel_data_store.h"
#include "bridge/command.h"
#include "bridge/resource_table.h"

namespace kalvoren::bridge {

enum class WindowOp {
  Minimize,
  ToggleMaximize,
  Close,
  StartDragging,
  IsMaximized,
  IsMinimized,
  IsFullscreen,
  IsFocused,
  IsVisible,
  IsResizable,
  Title,
  InnerSize,
  OuterSize,
  ScaleFactor,
};

inline constexpr std::string_view kWindowNotFound = "window not found";

using WindowResult = std::expected<Json, std::string>;

// A task of the worker pool. Its stop token is asked to stop when the program shuts down: work
// that can wait on the network or a subprocess must watch it.
using Task = std::function<void(std::stop_token)>;

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Runs a task on the worker pool. Once the shutdown has begun the task is dropped unrun.
  virtual void spawn(Task task) = 0;

  // Evaluates script text in the window's page, on the main thread, in the order requested.
  // Dropped when the window or the program is going.
  virtual void evaluate(std::string_view window_label, std::string script) = 0;

  // Carries out window work on the main thread and hands its result to `done` there; "window not
  // found" when no window has the label. Never waits behind the worker pool's tasks.
  virtual void window_call(std::string_view window_label, WindowOp op,
                           std::function<void(WindowResult)> done) = 0;

  // The window's resource table and channel-data store; null when the window is gone.
  virtual std::shared_ptr<ResourceTable> resources(std::string_view window_label) = 0;
  virtual std::shared_ptr<ChannelDataStore> channel_data(std::string_view window_label) = 0;

  // Asks the event loop to end with this exit code; false when the request cannot be delivered.
  virtual bool request_exit(int code) = 0;
};

// A command call on its way to a namespace: the invocation, the runtime, and the request headers
// that a few commands read (the channel fetch).
struct CallContext {
  Runtime& runtime;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A command namespace ("window", "updater", ...): answers each call exactly once through the
// resolver, from any thread; unknown command names reject with "Command {name} not found".
class CommandNamespace {
 public:
  virtual ~CommandNamespace() = default;
  virtual std::string_view name() const = 0;
  virtual void invoke(CallContext& context, const Invocation& call, Resolver resolve) = 0;
};

std::string command_not_found(std::string_view name);  // "Command {name} not found"

// Runs a command's work as a task and answers the call with its outcome. An exception escaping the
// work becomes the call's rejection; a task dropped at shutdown leaves the call unanswered.
void spawn_call(Runtime& runtime, Resolver resolve,
                std::function<CommandResult(std::stop_token)> work);

// The own commands: answered synchronously on the main thread.
using OwnCommand = std::function<CommandResult(CallContext&, const Invocation&)>;

}  // namespace kalvoren::bridge
