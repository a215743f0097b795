#pragma once
// The installation where the user may not write: the installed bundle's own helper, run as root
// by the platform's administrator prompt, does it all again from the archive and its signature.
//
// The helper's command line: `{bundle}/Contents/MacOS/kalvoren-swap --install {bundle}
// --version {announced version}` (and `--test-pubkey {key}` in builds with test hooks). Its
// standard input: "{signature size} {archive size}\n", the signature text (base64, as in the
// release manifest), the archive. Its standard output: one line, "installed", or "failed: "
// and the failure's text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "update/install/install_update.h"
#include "update/privileged/privileged_runner.h"

namespace kalvoren::update::privileged {

inline constexpr std::string_view kInstallOption = "--install";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kTestPubkeyOption = "--test-pubkey";
// Builds with test hooks only: the time the whole request may take, in milliseconds, lowered.
inline constexpr std::string_view kTestRequestLimitOption = "--test-request-limit";
inline constexpr std::string_view kInstalledAnswer = "installed";
inline constexpr std::string_view kFailedAnswer = "failed: ";

// Runs the helper of `bundle` through `runner` once it is sure that the helper and the bundle are
// root's alone (else no prompt is shown), with what `options` says root checks again. Success,
// the rescue's text when root left the previous bundle elsewhere, else kFailedToMove; the reason
// goes to standard error.
std::expected<void, std::string> install_with_administrator(std::span<const std::uint8_t> archive,
                                                            const std::filesystem::path& bundle,
                                                            const install::InstallOptions& options,
                                                            PrivilegedRunner& runner);

// The installation's way to root through `runner`; none without a runner.
install::AskRoot asking_root(PrivilegedRunner* runner);

}  // namespace kalvoren::update::privileged
