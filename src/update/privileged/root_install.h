#pragma once
// The root side of the privileged installation (see privileged_install.h for what it is given
// and answers). Root trusts nothing the user can change: it checks that it is the installed
// bundle's own helper and that the bundle is root's alone, verifies the archive against its own
// public key, and unpacks and exchanges in the bundle's folder, which only root can write.
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kalvoren::update::privileged {

// `args`: the helper's arguments after its name. Reads the request from `input`, writes the
// one-line answer to `out`; returns the exit status (0 when installed).
int run_root_install(std::span<char* const> args, int input, std::FILE* out);

// Writes root's one-line answer to `out`: `done`, or "failed: " and the failure's text on one
// line; returns the exit status (0 when done).
int answer_caller(std::FILE* out, std::string_view done, const std::expected<void, std::string>& outcome);

}  // namespace kalvoren::update::privileged
