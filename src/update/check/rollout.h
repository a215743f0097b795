#pragma once
// A staged rollout: a release offered to a share of the installations first, that share growing
// over days, and halted by setting it to 0. Each installation has its own place in the order.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.h"
#include "update/check/json_value.h"

namespace kalvoren::update {

// Milliseconds since 1970 reach every year that RFC 3339 can write; the system clock's
// nanoseconds end in 2262.
using RolloutTime = std::chrono::sys_time<std::chrono::milliseconds>;

struct Rollout {
  double percent = 100;  // 0 to 100: the share offered, or the starting share of a schedule
  // With both, the share grows evenly from `percent` at `start` to 100 `days` later; a
  // `percent` of 0 halts the rollout all the same.
  std::optional<RolloutTime> start = {};
  std::optional<double> days = {};  // above 0
};

// The manifest's `rollout` member, not null.
std::expected<Rollout, std::string> read_rollout(const Json& value);

// The share of installations offered the release at `now`, 0 to 100.
double rollout_share(const Rollout& rollout, RolloutTime now);

// An installation's place for a version, from 0 up to 100: a keyed hash of the machine identity
// and the version, so each release orders the machines anew and the identity never leaves here.
double rollout_place(std::string_view machine_id, std::string_view version);

// The identity written in `path`: 32 hexadecimal digits on one line, anything else is none (a
// system that has not set it up yet writes "uninitialized").
std::optional<std::string> read_machine_id(const std::filesystem::path& path);

// Whether this installation is inside the share now. A machine without an identity draws its
// place anew at each check.
bool offered_by_rollout(const Rollout& rollout, std::string_view version);

// Defined only in builds with test hooks; elsewhere nothing calls them.
namespace test_hooks {
// None puts the system clock, and the system's identity files, back.
void set_rollout_clock(std::optional<RolloutTime> now);
void set_machine_id_path(std::optional<std::filesystem::path> path);
std::optional<RolloutTime> rollout_clock_override();
std::optional<std::filesystem::path> machine_id_path_override();
}  // namespace test_hooks

}  // namespace kalvoren::update
