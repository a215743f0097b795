#pragma once
// Root's helper as a process of its own: nothing of the caller's environment, and no terminal
// that can stop or end it half-way through replacing root's bundle.
#include <expected>
#include <string>

#include <sys/types.h>

namespace kalvoren::update::privileged {

// The user who asked: pkexec's PKEXEC_UID (set by pkexec, which the caller cannot change), else
// the real user (root, for the administrator's own installer under sudo). Read before the
// environment goes.
std::expected<uid_t, std::string> calling_user();

// Drops every inherited environment variable and sets the few the helper relies on; files are
// made with no group or other write bit.
void use_own_environment();

// Ignores the signals a terminal sends (interrupt, quit, stop, hang-up, background reads and
// writes) and a closed answer pipe, and leaves the caller's session (`setsid`). A process group
// leader cannot leave its session: it goes on in a child, and waits for it and ends with its
// status, so that whoever waits for the helper still learns how it went.
std::expected<void, std::string> detach_from_caller();

}  // namespace kalvoren::update::privileged
