#include "update/privileged/root_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/os_error.h"
#include "build_config.h"
#include "update/install/install_update.h"
#include "update/privileged/newer_release.h"
#include "update/privileged/own_bundle.h"
#include "update/privileged/privileged_install.h"
#include "update/privileged/request_input.h"
#include "update/privileged/root_lock.h"
#include "update/privileged/root_owned.h"
#include "update/privileged/root_process.h"
#include "update/privileged/stale_work.h"
#include "update/verify/update_verification.h"

namespace kalvoren::update::privileged {

namespace {

struct Request {
  std::filesystem::path bundle;
  std::string version;
  std::string pubkey{build::kUpdatePubkey};
  std::chrono::milliseconds limit = kRequestLimit;
};

// The command line only: nothing is read from the caller before root has checked the bundle.
std::expected<Request, std::string> read_arguments(std::span<char* const> args) {
  Request request;
  if (args.size() < 2 || args[0] != kInstallOption) return std::unexpected(std::string("usage: --install BUNDLE"));
  request.bundle = args[1];
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    const std::string_view value = args[i + 1];
    std::size_t ms = 0;
    if (args[i] == kVersionOption) {
      request.version = value;
    } else if (build::kTestHooks && args[i] == kTestPubkeyOption) {
      request.pubkey = value;
    } else if (build::kTestHooks && args[i] == kTestRequestLimitOption) {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (error != std::errc() || end != value.data() + value.size() || ms == 0 ||
          ms > static_cast<std::size_t>(std::chrono::milliseconds(kRequestLimit).count()))
        return std::unexpected("unacceptable " + std::string(args[i]));
      request.limit = std::chrono::milliseconds(ms);
    } else {
      return std::unexpected("unknown option " + std::string(args[i]));
    }
  }
  if (args.size() % 2 != 0) return std::unexpected(std::string("an option without its value"));
  return request;
}

// The bundle is the one this helper is inside, never a kept, discarded or work name beside it,
// so that the key it checks against and the code that runs are the installed ones.
std::expected<std::filesystem::path, std::string> bundle_to_install(const std::filesystem::path& named) {
  const auto own = own_bundle();
  if (!own) return own;
  if (auto same = check_named_as(named, *own); !same) return std::unexpected(same.error());
  if (is_reserved_name(own->filename().string()))
    return std::unexpected("`" + own->string() + "` is not an installed bundle");
  return own;
}

std::expected<void, std::string> install_as_root(std::span<char* const> args, int input) {
  if (::geteuid() != 0) return std::unexpected(std::string("the helper must run as root"));
  const auto started = std::chrono::steady_clock::now();
  const auto caller = calling_user();
  if (!caller) return std::unexpected(caller.error());
  // Nothing of the caller's environment decides what runs or how files are made, and the
  // caller's terminal cannot stop the work half-way.
  use_own_environment();
  if (auto detached = detach_from_caller(); !detached) return detached;
  auto request = read_arguments(args);
  if (!request) return std::unexpected(request.error());
  const auto found = bundle_to_install(request->bundle);
  if (!found) return std::unexpected(found.error());
  const std::filesystem::path& bundle = *found;
  if (auto owned = check_root_owned_throughout(bundle); !owned) return owned;
  // One request of each user at a time, refused at once: what a user can make root hold is one
  // request's worth, for one request's time.
  const auto one_at_a_time = lock_caller(*caller);
  if (!one_at_a_time) return std::unexpected(one_at_a_time.error());
  const auto sent = read_root_request(input, started + request->limit);
  if (!sent) return std::unexpected(sent.error());
  // Only once the request is here: a caller that sends nothing holds nothing of root's.
  const auto lock = lock_root_work();
  if (!lock) return std::unexpected(lock.error());
  sweep_stale_work(bundle);
  if (auto verified = verify_update(request->pubkey, sent->signature, sent->archive, nullptr, request->version, false);
      !verified)
    return verified;
  if (auto newer = check_newer_than_installed(sent->signature, bundle); !newer) return newer;
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) != 0) return std::unexpected(base::os_error_text(errno));
  // Work directories beside the bundle, and no rescue into anybody's home.
  install::InstallOptions options;
  options.bundle = bundle;
  options.root_owner = install::Owner{info.st_uid, info.st_gid};
  return install::install_update(sent->archive, options);
}

}  // namespace

int answer_caller(std::FILE* out, std::string_view done, const std::expected<void, std::string>& outcome) {
  if (outcome) {
    std::fprintf(out, "%.*s\n", static_cast<int>(done.size()), done.data());
  } else {
    std::string line = outcome.error();
    for (char& c : line)
      if (c == '\n') c = ' ';
    std::fprintf(out, "%.*s%s\n", static_cast<int>(kFailedAnswer.size()), kFailedAnswer.data(), line.c_str());
  }
  std::fflush(out);
  return outcome ? 0 : 1;
}

int run_root_install(std::span<char* const> args, int input, std::FILE* out) {
  return answer_caller(out, kInstalledAnswer, install_as_root(args, input));
}

}  // namespace kalvoren::update::privileged
