#pragma once
// Starting a staged program in its check mode before it replaces the installed one: a signed
// release that the loader refuses on this system, or that cannot get through its start, must not
// take the place of a working installation.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kalvoren::update::prove {

// The program's own option: load everything a real start loads, open no window, exit 0.
inline constexpr std::string_view kCheckOption = "--check";
// The check ends in well under a second here; twenty seconds leave room for a loaded machine and
// a cold disk cache without keeping the badge waiting long on a program that hangs.
inline constexpr std::chrono::seconds kCheckLimit{20};
inline constexpr std::string_view kCannotRunHere = "the update cannot run here: ";

struct CheckUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct CheckRun {
  std::chrono::milliseconds limit = kCheckLimit;
  // For root's installation: the check runs as this user, with a clean environment and no way
  // to gain rights (no set-id program, no file capabilities).
  std::optional<CheckUser> as_user;
  std::stop_token stop;  // ends the check (the program is killed); the result is then a failure
};

// Runs `program --check` with the loader told to resolve every symbol at once (a missing symbol
// version fails here, not in the middle of a session), in a process group of its own. When it
// returns, whatever the program started is gone, however it ended: the group is killed, and under
// an identity of its own (`as_user`) every process of that identity. Fails with kCannotRunHere and the reason:
// how it ended (status, signal, the limit) and the first line it wrote, such as the loader's.
std::expected<void, std::string> check_program_starts(const std::filesystem::path& program, const CheckRun& run);

// The identity root's checks run as: a user and group number of a range no account uses and no
// range of /etc/subuid or /etc/subgid gives out, that no process runs as when it is chosen (a shared one such as
// "nobody" would let its other processes read and stop the check). Only root can take a number no account has, and
// root's helpers take turns. None when every number of the range is taken.
std::optional<CheckUser> check_identity();

}  // namespace kalvoren::update::prove
