// Feeds arbitrary requests to the ipc:// handler: method, URL, headers and body are cut from the
// input at newlines; the command is routed to the real namespaces over a runtime without windows.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_info.h"
#include "bridge/builtin_namespaces.h"
#include "bridge/ipc.h"
#include "../tests/unit/fake_runtime.h"
#include "update/process_plugin.h"
#include "window/window_commands.h"

namespace {

struct World {
  kalvoren::bridge::AllowList allow_list = kalvoren::bridge::resolve_allow_list(
      kalvoren::bridge::permission_manifests(), kalvoren::bridge::granted_permissions());
  kalvoren::test::FakeRuntime runtime;
  kalvoren::bridge::Router router{allow_list, {{"app_info", kalvoren::app::app_info}}, runtime};
  std::vector<std::unique_ptr<kalvoren::bridge::CommandNamespace>> namespaces;
  kalvoren::update::ProcessPlugin process;
  kalvoren::window::WindowCommands window;
  World() {
    namespaces = kalvoren::bridge::builtin_namespaces(kalvoren::base::PackageInfo{});
    for (auto& ns : namespaces) router.add_namespace(*ns);
    router.add_namespace(process);
    router.add_namespace(window);
  }
};

std::string_view next_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  kalvoren::base::SchemeRequest request;
  request.method = next_line(rest);
  request.url = "ipc://localhost/" + std::string(next_line(rest));
  request.window_label = "main";
  // Header lines "name: value" until an empty line; the rest is the body.
  for (std::string_view line = next_line(rest); !line.empty(); line = next_line(rest)) {
    const auto colon = line.find(':');
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1)));
  }
  request.body.assign(rest.begin(), rest.end());

  const std::string_view key = "0123456789abcdefghij";
  int answers = 0;
  const auto outcome = kalvoren::bridge::handle_ipc_request({key, "app://localhost", world.router}, request,
                                                            [&](kalvoren::base::SchemeResponse) { ++answers; });
  // Every call is answered exactly once (this runtime runs tasks and window work inline), except a
  // call with a wrong key, which is never answered.
  const bool unanswered = outcome == kalvoren::bridge::IpcOutcome::Unanswered;
  if (answers > 1 || (unanswered ? answers != 0 : answers != 1)) __builtin_trap();

  // The fallback path reads the body as a message.
  kalvoren::bridge::handle_ipc_message({key, "app://localhost", world.router},
                                       {reinterpret_cast<const char*>(request.body.data()), request.body.size()},
                                       "main", "app://localhost/", [](std::string) {});
  world.runtime.scripts.clear();
  world.runtime.window_ops.clear();
  world.runtime.exit_codes.clear();
  return 0;
}
