/*
 * Serves the page's update commands: a check stores the offer it finds in the calling window's
 * resource table and answers with its id, which the later commands use to fetch, verify and
 * install the archive. Each handler parses its arguments first and answers bad ones at once; the
 * rest runs in a closure given to spawn_call. Archive bytes pass verify() before they are
 * installed or stored, and stored bytes pass it again at install. start() must have succeeded
 * before a check, which dereferences the version and settings it sets.
 */
#include "update/updater_plugin.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/process_start.h"
#include "bridge/arguments.h"
#include "bridge/channel.h"
#include "build_config.h"
#include "update/check/release_list_memory.h"
#include "update/download/download_arguments.h"
#include "update/install/install_update.h"
#include "update/privileged/privileged_install.h"
#include "update/verify/update_verification.h"

namespace kalvoren::update {

namespace {

// `digest`: the archive's BLAKE2b-512 when it was computed as the bytes arrived; else it is
// computed here.
std::expected<void, std::string> verify(const UpdateOffer& offer, const DownloadedArchive& archive,
                                        const Blake2b512Digest* digest) {
  // The key and the signed-version rule come from the offer's settings, not from settings_, so an
  // archive is judged by what its own offer carries.
  return verify_update(offer.settings.pubkey, offer.signature, archive.bytes, digest, offer.version,
                       offer.settings.require_signed_version);
}

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path home_directory() {
  // An empty HOME counts as unset. getpwuid returns null for a user without an entry, and its
  // result lives in storage that a later call may overwrite, so the path is built from it at once.
  // With neither source the path is empty.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

// The table is looked up by label at each call, because the window can be gone by the time a
// closure runs. The shared pointer keeps the resource alive for the caller even if another call
// takes it out of the table meanwhile.
template <typename T>
std::expected<std::shared_ptr<T>, std::string> find(bridge::Runtime& runtime, const std::string& label,
                                                    bridge::ResourceId rid) {
  const auto table = runtime.resources(label);
  if (!table) return std::unexpected(std::string(bridge::kWindowNotFound));
  return table->get<T>(rid);
}

}  // namespace

std::expected<void, std::string> UpdaterPlugin::install_archive(const UpdateOffer& offer,
                                                                const DownloadedArchive& archive,
                                                                std::stop_token stop) const {
  // With an error code, temp_directory_path gives an empty path instead of throwing; the code is
  // dropped, so install_update then receives that empty path.
  std::error_code ignored;
  return install::install_update(archive.bytes, {.bundle = offer.bundle_path,
                                                 .temp_dir = std::filesystem::temp_directory_path(ignored),
                                                 .home_dir = home_directory(),
                                                 .ask_root = privileged::asking_root(runner_.get()),
                                                 .stop = stop,
                                                 .signature = offer.signature,
                                                 .version = offer.version,
                                                 .test_pubkey = build::kTestHooks ? offer.settings.pubkey : "",
                                                 .root_owner = std::nullopt});
}

std::expected<void, std::string> UpdaterPlugin::start(std::string_view settings_json) {
  // Both values are parsed into locals and stored only once both are good, so a failed start
  // leaves the members as they were.
  auto version = parse_semver(build::kVersion);
  if (!version) return std::unexpected("the application version is not a semantic version: " + version.error());
  auto settings = read_updater_settings(settings_json);
  if (!settings) return std::unexpected(settings.error());
  current_version_ = std::move(*version);
  settings_ = std::move(*settings);
  return {};
}

// The resolver is moved into exactly one handler, or answered here for an unknown command. The two
// download commands share one path and differ only in the last argument.
void UpdaterPlugin::invoke(bridge::CallContext& context, const bridge::Invocation& call, bridge::Resolver resolve) {
  if (call.command == "check") return check(context, call, std::move(resolve));
  if (call.command == "download_and_install") return download(context, call, std::move(resolve), true);
  if (call.command == "download") return download(context, call, std::move(resolve), false);
  if (call.command == "install") return install(context, call, std::move(resolve));
  resolve(std::unexpected(bridge::command_not_found(call.command)));
}

void UpdaterPlugin::check(bridge::CallContext& context, const bridge::Invocation& call, bridge::Resolver resolve) {
  auto arguments = parse_check_arguments(call.args);
  if (!arguments) return resolve(std::unexpected(arguments.error()));
  bridge::Runtime& runtime = context.runtime;
  // The closure holds the plugin and the runtime by pointer and reference, so both must outlive
  // it; the label is copied because call is only borrowed.
  bridge::spawn_call(runtime, std::move(resolve),
                     [this, &runtime, label = call.window_label,
                      arguments = std::move(*arguments)](std::stop_token stop) -> bridge::CommandResult {
                       CurrentRelease current{*current_version_, base::process_start().executable};
                       current.list.memory_file =
                           release_list_memory_file(std::getenv("XDG_DATA_HOME"), home_directory());
                       auto outcome = check_for_update(*settings_, arguments, current, stop);
                       if (!outcome) {
                         // The page shows no offer then; the reason (a refused release list among
                         // them) is for whoever reads the program's messages.
                         std::fprintf(stderr, "kalvoren: update check failed: %s\n", outcome.error().c_str());
                         return std::unexpected(outcome.error());
                       }
                       // A check that succeeds without finding an offer answers null, which the
                       // page can tell from a failure.
                       if (!*outcome) return bridge::Json(nullptr);
                       // Looked up only now, after the check: a window closed in the meantime has
                       // no table, and the offer is dropped with an error.
                       const auto table = runtime.resources(label);
                       if (!table) return std::unexpected(std::string(bridge::kWindowNotFound));
                       // Held here as well as in the table, since the answer is built from the
                       // offer after it has been added.
                       auto offer = std::make_shared<UpdateOfferResource>(std::move(**outcome));
                       const bridge::ResourceId rid = table->add(offer);
                       return check_result_json(rid, offer->offer);
                     });
}

void UpdaterPlugin::download(bridge::CallContext& context, const bridge::Invocation& call, bridge::Resolver resolve,
                             bool then_install) {
  auto arguments = parse_download_arguments(call.args, call.command);
  if (!arguments) return resolve(std::unexpected(arguments.error()));
  bridge::Runtime& runtime = context.runtime;
  auto channel = bridge::Channel::parse(arguments->on_event, runtime, call.window_label);
  // A bad channel is reported as an invalid onEvent argument before any download begins.
  if (!channel) return resolve(std::unexpected(bridge::invalid_args("onEvent", call.command, channel.error())));
  bridge::spawn_call(runtime, std::move(resolve),
                     [this, &runtime, label = call.window_label, arguments = std::move(*arguments),
                      channel = std::move(*channel), then_install](std::stop_token stop) -> bridge::CommandResult {
                       auto found = find<UpdateOfferResource>(runtime, label, arguments.rid);
                       if (!found) return std::unexpected(found.error());
                       const UpdateOffer offer = (*found)->offer;  // this call's own copy
                       // An event that cannot be delivered is dropped by the channel; it never fails the download.
                       ProgressReporter progress([&channel](const Json& event) { channel.send(event); });
                       // A stop request reaches the download and the install; verify() takes no
                       // token and runs to its end.
                       auto archive = download_archive(offer, {arguments.headers, arguments.timeout}, progress, stop);
                       if (!archive) return std::unexpected(archive.error());
                       // Checked before the two commands part, so a refused archive is neither
                       // installed nor given an id. Passing the digest spares a second hash of the
                       // whole archive.
                       if (auto verified = verify(offer, *archive, &archive->digest); !verified)
                         return std::unexpected(verified.error());
                       if (then_install) {
                         if (auto installed = install_archive(offer, *archive, stop); !installed)
                           return std::unexpected(installed.error());
                         return bridge::Json(nullptr);
                       }
                       // The table found before the download may be gone after it, so it is
                       // fetched again. The answer is a new id for the bytes: with the offer under
                       // 4 and the bytes under 5, install needs both numbers.
                       const auto table = runtime.resources(label);
                       if (!table) return std::unexpected(std::string(bridge::kWindowNotFound));
                       return bridge::Json(table->add(std::make_shared<DownloadedBytesResource>(std::move(*archive))));
                     });
}

void UpdaterPlugin::install(bridge::CallContext& context, const bridge::Invocation& call, bridge::Resolver resolve) {
  auto arguments = parse_install_arguments(call.args);
  if (!arguments) return resolve(std::unexpected(arguments.error()));
  bridge::Runtime& runtime = context.runtime;
  bridge::spawn_call(runtime, std::move(resolve),
                     [this, &runtime, label = call.window_label,
                      arguments = *arguments](std::stop_token stop) -> bridge::CommandResult {
                       // The offer is found before the bytes are taken, so a wrong offer id leaves
                       // the bytes in the table for another try. The offer itself stays there and
                       // can be downloaded again.
                       auto offer = find<UpdateOfferResource>(runtime, label, arguments.update_rid);
                       if (!offer) return std::unexpected(offer.error());
                       // The bytes are used up: out of the table, so the archive is freed when this call ends and
                       // cannot be installed a second time, nor by two calls at once.
                       const auto table = runtime.resources(label);
                       if (!table) return std::unexpected(std::string(bridge::kWindowNotFound));
                       // From here a failure uses the bytes up too: after a refused verification
                       // or a failed install, the page has to download again.
                       auto bytes = table->take<DownloadedBytesResource>(arguments.bytes_rid);
                       if (!bytes) return std::unexpected(bytes.error());
                       // The null digest has the hash made afresh from the bytes about to be
                       // installed, not taken from the one stored at download.
                       if (auto verified = verify((*offer)->offer, (*bytes)->archive, nullptr); !verified)
                         return std::unexpected(verified.error());
                       if (auto installed = install_archive((*offer)->offer, (*bytes)->archive, stop); !installed)
                         return std::unexpected(installed.error());
                       return bridge::Json(nullptr);
                     });
}

}  // namespace kalvoren::update
