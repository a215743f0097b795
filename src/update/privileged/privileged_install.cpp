/*
 * Installs an update by running the bundle's own swap helper as root. The bundle's ownership is
 * checked first; then the helper gets its options as arguments and the signature and archive as
 * input, and its exit status and answer decide the outcome. Failures go through failed_to_move,
 * except for two kinds of answer that reach the caller in the helper's own words.
 */
#include "update/privileged/privileged_install.h"

#include <cstdio>
#include <vector>

#include "build_config.h"
#include "update/install/rescue.h"
#include "update/privileged/request_input.h"
#include "update/privileged/root_owned.h"

namespace kalvoren::update::privileged {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The detailed reason goes only to stderr, while the caller gets one fixed text. `why` is a view
// that need not end in a NUL, hence the explicit length in the format.
std::unexpected<std::string> failed_to_move(const std::filesystem::path& bundle, std::string_view why) {
  std::fprintf(stderr, "kalvoren: the update of %s as administrator failed: %.*s\n", bundle.c_str(),
               static_cast<int>(why.size()), why.data());
  return std::unexpected(std::string(install::kFailedToMove));
}

}  // namespace

std::expected<void, std::string> install_with_administrator(std::span<const std::uint8_t> archive,
                                                            const std::filesystem::path& bundle,
                                                            const install::InstallOptions& options,
                                                            PrivilegedRunner& runner) {
  // Root would run this helper: never one that anybody else can change.
  if (auto owned = check_root_owned(bundle); !owned) return failed_to_move(bundle, owned.error());

  std::vector<std::string> argv{swap_helper_of(bundle).string(), std::string(kInstallOption), bundle.string(),
                                std::string(kVersionOption), options.version};
  // In builds without test hooks a key set in the options is not passed on.
  if (build::kTestHooks && !options.test_pubkey.empty()) {
    argv.emplace_back(kTestPubkeyOption);
    argv.push_back(options.test_pubkey);
  }
  const std::string header = request_header(options.signature.size(), archive.size());
  // These are views, not copies: `header` is a named string so that its bytes last until the run
  // is over.
  const std::span<const std::uint8_t> input[] = {bytes_of(header), bytes_of(options.signature), archive};
  const auto ran = runner.run_as_administrator(argv, input, options.stop);
  if (!ran) return failed_to_move(bundle, ran.error());

  std::string_view answer = ran->output;
  if (answer.ends_with('\n')) answer.remove_suffix(1);
  // Success needs both signs: status 0 with a different answer still ends as a failure below.
  if (ran->status == 0 && answer == kInstalledAnswer) return {};
  if (answer.starts_with(kFailedAnswer)) {
    answer.remove_prefix(kFailedAnswer.size());
    // Root left the previous bundle elsewhere: the user must learn where. Or the new program
    // does not run here: the user must learn why.
    if (answer.starts_with(install::kPreviousAppLeftAt) || answer.starts_with(prove::kCannotRunHere))
      return std::unexpected(std::string(answer));
    return failed_to_move(bundle, answer);
  }
  // Reached when the answer has neither known form, for example empty output with status 1.
  return failed_to_move(bundle, "the helper ended with status " + std::to_string(ran->status));
}

// The returned function keeps the bare pointer, so the runner must outlive it. A null runner gives
// a default-constructed AskRoot.
install::AskRoot asking_root(PrivilegedRunner* runner) {
  if (!runner) return {};
  return [runner](std::span<const std::uint8_t> archive, const std::filesystem::path& bundle,
                  const install::InstallOptions& options) {
    return install_with_administrator(archive, bundle, options, *runner);
  };
}

}  // namespace kalvoren::update::privileged
