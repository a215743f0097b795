#pragma once
// Putting back the previous version of an installation that only root can change. The user's
// side asks through the administrator prompt for exactly this and nothing else; root's side
// accepts only the kept bundle beside the bundle, which only root could have put there.
//
// The helper's command line: `{kept bundle}/Contents/MacOS/kalvoren-swap --restore {bundle}`
// (the kept version's helper: it has run here before). Its standard output: one line,
// "restored", or "failed: " and the reason.
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/privileged/privileged_runner.h"

namespace kalvoren::update::privileged {

inline constexpr std::string_view kRestoreOption = "--restore";

// Root's side. `args`: the helper's arguments after its name. Checks that it runs as root from
// the kept bundle's helper, that the bundle, the kept bundle and every folder above them are
// root's alone, and exchanges the two. Returns the exit status (0 when restored).
int run_root_restore(std::span<char* const> args, std::FILE* out);

// The user's side: runs the kept bundle's helper through `runner`. Fails with the reason (the
// prompt dismissed, root's refusal).
std::expected<void, std::string> restore_with_administrator(const std::filesystem::path& bundle,
                                                            PrivilegedRunner& runner);

}  // namespace kalvoren::update::privileged
