#include "update/privileged/root_restore.h"

#include <unistd.h>

#include <vector>

#include "base/os_error.h"
#include "update/install/work_directories.h"
#include "update/privileged/own_bundle.h"
#include "update/privileged/privileged_install.h"
#include "update/privileged/root_install.h"
#include "update/privileged/root_lock.h"
#include "update/privileged/root_owned.h"
#include "update/privileged/root_process.h"
#include "update/prove/kept_bundle.h"

namespace kalvoren::update::privileged {

namespace {

constexpr std::string_view kRestoredAnswer = "restored";

std::expected<void, std::string> restore_as_root(std::span<char* const> args) {
  if (::geteuid() != 0) return std::unexpected(std::string("the helper must run as root"));
  const auto caller = calling_user();
  if (!caller) return std::unexpected(caller.error());
  // As for an installation: nothing of the caller's environment, no terminal that can stop it.
  use_own_environment();
  if (auto detached = detach_from_caller(); !detached) return detached;
  if (args.size() != 2 || args[0] != kRestoreOption) return std::unexpected(std::string("usage: --restore BUNDLE"));
  // This helper is the kept bundle's; the bundle it goes back to is the kept name's owner.
  const auto kept = own_bundle();
  if (!kept) return std::unexpected(kept.error());
  const std::filesystem::path bundle = owner_of_kept(*kept);
  if (bundle.empty())
    return std::unexpected("this helper is not the one inside " + prove::kept_bundle_of(args[1]).string());
  if (auto same = check_named_as(std::filesystem::path(args[1]).lexically_normal(), bundle); !same) return same;
  // Both root's alone, in folders only root can change: the kept bundle is the one root kept.
  if (auto owned = check_root_owned_throughout(bundle); !owned) return owned;
  if (auto owned = check_root_owned_throughout(*kept); !owned) return owned;
  const auto one_at_a_time = lock_caller(*caller);
  if (!one_at_a_time) return std::unexpected(one_at_a_time.error());
  const auto lock = lock_root_work();
  if (!lock) return std::unexpected(lock.error());
  if (auto restored = prove::restore_kept_bundle(bundle, install::remove_tree); !restored)
    return std::unexpected(base::os_error_text(restored.error()));
  return {};
}

}  // namespace

int run_root_restore(std::span<char* const> args, std::FILE* out) {
  return answer_caller(out, kRestoredAnswer, restore_as_root(args));
}

std::expected<void, std::string> restore_with_administrator(const std::filesystem::path& bundle,
                                                            PrivilegedRunner& runner) {
  const std::filesystem::path kept = prove::kept_bundle_of(bundle);
  // Root would run this helper: never one that anybody else can change.
  if (auto owned = check_root_owned(kept); !owned) return owned;
  const std::vector<std::string> argv{swap_helper_of(kept).string(), std::string(kRestoreOption), bundle.string()};
  const auto ran = runner.run_as_administrator(argv, {}, {});
  if (!ran) return std::unexpected(ran.error());
  std::string_view answer = ran->output;
  if (answer.ends_with('\n')) answer.remove_suffix(1);
  if (ran->status == 0 && answer == kRestoredAnswer) return {};
  if (answer.starts_with(kFailedAnswer)) return std::unexpected(std::string(answer.substr(kFailedAnswer.size())));
  return std::unexpected("the helper ended with status " + std::to_string(ran->status));
}

}  // namespace kalvoren::update::privileged
