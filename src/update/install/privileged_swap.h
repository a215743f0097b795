#pragma once
// The exchange done with administrator rights when the bundle's folder is not writable for us.
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/install/privileged_runner.h"

namespace kalvoren::update::install {

// The helper inside every bundle that exchanges two paths: Contents/MacOS/kalvoren-swap.
inline constexpr std::string_view kSwapHelperName = "kalvoren-swap";

// A shell word in single quotes, each ' written as '\''.
std::string shell_quote(std::string_view value);

// One `case` over the output of the installed bundle's swap helper: "swapped" removes the old
// bundle (now at `staging`); "failed" moves the bundle to `backup_path`, the new one into place
// (moving the bundle back and failing if that does not work) and removes the backup; anything
// else fails. The helper is the installed bundle's own, never one from the staging directory,
// which the user can write.
std::string privileged_swap_command(const std::filesystem::path& bundle, const std::filesystem::path& staging,
                                    const std::filesystem::path& backup_path);

// Runs the command through `runner`; no runner is a failure.
std::expected<void, std::string> privileged_exchange(PrivilegedRunner* runner, const std::filesystem::path& bundle,
                                                     const std::filesystem::path& staging,
                                                     const std::filesystem::path& backup_path, std::stop_token stop);

}  // namespace kalvoren::update::install
