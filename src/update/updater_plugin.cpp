#include "update/updater_plugin.h"

#include "base/process_start.h"
#include "build_config.h"

namespace kalvoren::update {

std::expected<void, std::string> UpdaterPlugin::start(std::string_view settings_json) {
  auto version = parse_semver(build::kVersion);
  if (!version) return std::unexpected("the application version is not a semantic version: " + version.error());
  auto settings = read_updater_settings(settings_json);
  if (!settings) return std::unexpected(settings.error());
  current_version_ = std::move(*version);
  settings_ = std::move(*settings);
  return {};
}

void UpdaterPlugin::invoke(bridge::CallContext& context, const bridge::Invocation& call,
                           bridge::Resolver resolve) {
  if (call.command != "check") return resolve(std::unexpected(bridge::command_not_found(call.command)));
  auto arguments = parse_check_arguments(call.args);
  if (!arguments) return resolve(std::unexpected(arguments.error()));

  bridge::Runtime& runtime = context.runtime;
  bridge::spawn_call(runtime, std::move(resolve),
                     [this, &runtime, label = call.window_label,
                      arguments = std::move(*arguments)](std::stop_token stop) -> bridge::CommandResult {
    auto outcome = check_for_update(*settings_, arguments,
                                    {*current_version_, base::process_start().executable}, stop);
    if (!outcome) return std::unexpected(outcome.error());
    if (!*outcome) return bridge::Json(nullptr);
    const auto table = runtime.resources(label);
    if (!table) return std::unexpected(std::string(bridge::kWindowNotFound));
    auto offer = std::make_shared<UpdateOfferResource>(std::move(**outcome));
    const bridge::ResourceId rid = table->add(offer);
    return check_result_json(rid, offer->offer);
  });
}

}  // namespace kalvoren::update
