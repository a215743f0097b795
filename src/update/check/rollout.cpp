/*
 * Decides whether this installation is offered a staged release. The manifest's object gives a
 * starting share and perhaps a schedule, from which the share at this moment is worked out; the
 * machine identity and the version give a fixed place below 100, and the release is offered when
 * that place is under the share. As the place does not change for a version, a machine once let in
 * stays in while the share grows. Without an identity the place is drawn at random instead.
 */
#include "update/check/rollout.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "base/unique_fd.h"
#include "bridge/arguments.h"
#include "update/check/rfc3339.h"
#include "update/verify/sodium_library.h"

namespace kalvoren::update {

namespace {

// Where desktops keep the machine identity; the second serves systems without systemd.
constexpr std::array<std::string_view, 2> kMachineIdFiles{"/etc/machine-id", "/var/lib/dbus/machine-id"};
constexpr std::size_t kMachineIdDigits = 32;

// Keys the hash to this purpose, so a place reveals nothing that another program could match
// with its own hash of the identity.
constexpr std::string_view kPlaceKey = "kalvoren rollout place, key one.";
// libsodium takes keys only within these lengths, so a key edited to a wrong length stops the
// build instead of failing the hash at run time.
static_assert(kPlaceKey.size() >= crypto_generichash_KEYBYTES_MIN &&
              kPlaceKey.size() <= crypto_generichash_KEYBYTES_MAX);

std::string invalid_value(std::string_view member, std::string_view reason) {
  return "invalid value for `rollout." + std::string(member) + "`: " + std::string(reason);
}

std::string missing(std::string_view member) { return "missing field `rollout." + std::string(member) + "`"; }

// A JSON number (never infinite: the reader refuses those) within [low, high], low itself allowed only when
// `low_allowed`.
std::expected<double, std::string> read_number(const Json& v, std::string_view member, double low, bool low_allowed,
                                               double high, std::string_view expected) {
  // Both failures name the member, but a wrong type is told apart from a number outside the range.
  if (!v.is_number()) return std::unexpected(invalid_value(member, invalid_type(v, expected)));
  const double n = v.get<double>();
  if (n < low || (n == low && !low_allowed) || n > high)
    return std::unexpected(
        invalid_value(member, bridge::describe_json(v) + " is out of range, expected " + std::string(expected)));
  return n;
}

// The offset is east of UTC, so it is subtracted: 03:00 at +01:00 is 02:00 UTC. Second 60 simply
// runs over into the next minute. The date must be a real one, which parse_rfc3339 has made sure
// of.
RolloutTime to_time_point(const DateTime& t) {
  using namespace std::chrono;
  const sys_days day{year{static_cast<int>(t.year)} / t.month / t.day};
  return RolloutTime(day) + hours(t.hour) + minutes(t.minute) + seconds(t.second) +
         floor<milliseconds>(nanoseconds(t.nanosecond)) - seconds(t.offset_seconds);
}

RolloutTime now() {
  if constexpr (build::kTestHooks) {
    if (const auto fixed = test_hooks::rollout_clock_override()) return *fixed;
  }
  // Rounded down because RolloutTime counts milliseconds and the system clock may be finer.
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::optional<std::string> this_machine_id() {
  if constexpr (build::kTestHooks) {
    // An override stands in for both system files: if it holds no identity, the result is none and
    // they are not tried.
    if (const auto path = test_hooks::machine_id_path_override()) return read_machine_id(*path);
  }
  // A file that is missing or malformed does not end the search; the next one is tried.
  for (const auto file : kMachineIdFiles)
    if (auto id = read_machine_id(std::filesystem::path(file))) return id;
  return std::nullopt;
}

// From 64 random or hashed bits to [0, 100), evenly.
double place_from_bits(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1p-53 * 100; }

}  // namespace

std::expected<Rollout, std::string> read_rollout(const Json& value) {
  if (!value.is_object())
    return std::unexpected("invalid value for `rollout`: " + invalid_type(value, "an object with `percent`"));
  Rollout r;
  // Pointers into the JSON value, which outlives them. Finding the members first makes the checks
  // below run in a fixed order, whatever order the manifest has.
  const Json* percent = nullptr;
  const Json* start = nullptr;
  const Json* days = nullptr;
  for (const auto& [key, member] : value.items()) {
    if (key == "percent") percent = &member;
    if (key == "start") start = &member;
    if (key == "days") days = &member;
  }
  if (!percent) return std::unexpected(missing("percent"));
  // 0 is allowed as it halts the rollout.
  auto share = read_number(*percent, "percent", 0, true, 100, "a number from 0 to 100");
  if (!share) return std::unexpected(share.error());
  r.percent = *share;
  // A schedule needs both its members; one alone is refused rather than ignored.
  if (start && !days) return std::unexpected(missing("days"));
  if (days && !start) return std::unexpected(missing("start"));
  if (start) {
    if (!start->is_string()) return std::unexpected(invalid_value("start", invalid_type(*start, "an RFC 3339 time")));
    auto time = parse_rfc3339(start->get_ref<const std::string&>());
    if (!time) return std::unexpected(invalid_value("start", time.error()));
    r.start = to_time_point(*time);
    // 0 is refused because rollout_share divides by this number. HUGE_VAL leaves the length
    // without an upper limit.
    auto length = read_number(*days, "days", 0, false, HUGE_VAL, "a number above 0");
    if (!length) return std::unexpected(length.error());
    r.days = *length;
  }
  return r;
}

double rollout_share(const Rollout& rollout, RolloutTime now) {
  // 0 halts the rollout, whatever the schedule says: a publisher who sets it means it now.
  if (rollout.percent == 0 || !rollout.start || now <= *rollout.start) return rollout.percent;
  // Days as a floating-point number, so parts of a day count and the share grows smoothly rather
  // than in daily steps.
  const std::chrono::duration<double, std::ratio<86400>> elapsed = now - *rollout.start;
  // From 10 percent over 9 days, the share after 3 days is 10 + 90 * (3 / 9) = 40. After 10 days
  // the formula gives 110, which the next line cuts to 100.
  const double grown = rollout.percent + (100 - rollout.percent) * (elapsed.count() / *rollout.days);
  return std::min(grown, 100.0);
}

double rollout_place(std::string_view machine_id, std::string_view version) {
  if (!sodium_ready()) return 100;  // last of all: never offered before the whole share is
  // The identity and the version, apart by a byte that neither holds.
  std::string message(machine_id);
  message += '\0';
  message += version;
  std::array<unsigned char, crypto_generichash_BYTES_MIN> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     reinterpret_cast<const unsigned char*>(kPlaceKey.data()), kPlaceKey.size());
  std::uint64_t bits = 0;
  // Takes the first eight bytes, the first as the highest, so the place does not depend on the
  // machine's byte order.
  for (std::size_t i = 0; i < 8; ++i) bits = bits << 8 | hash[i];
  // The top 53 bits are used, as many as a double holds exactly, which keeps the result below 100.
  // A hash that starts with 0x80 and goes on with zeros gives 50.
  return place_from_bits(bits);
}

std::optional<std::string> read_machine_id(const std::filesystem::path& path) {
  // Non-blocking, and only a regular file: whatever sits at the path, the check never waits on it.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Room for the digits, a line end and one byte more, so that longer content is noticed instead
  // of being cut to fit.
  std::array<char, kMachineIdDigits + 2> buffer{};
  const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
  if (got < static_cast<ssize_t>(kMachineIdDigits)) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(got));
  const std::string_view digits = text.substr(0, kMachineIdDigits);
  // The digits may end the file or be followed by a single line end; a second line or a 33rd digit
  // makes it no identity.
  if (text.size() > kMachineIdDigits && text.substr(kMachineIdDigits) != "\n") return std::nullopt;
  // The cast is needed because isxdigit is undefined for negative char values. Both letter cases
  // pass and are kept as written, so the case counts in the hash.
  if (!std::ranges::all_of(digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return std::string(digits);
}

bool offered_by_rollout(const Rollout& rollout, std::string_view version) {
  const double share = rollout_share(rollout, now());
  // Answered before the identity or libsodium is needed, so a full rollout reaches machines that
  // have neither.
  if (share >= 100) return true;
  if (share <= 0) return false;
  // Places start at 0 and the comparison is strict, so a share of 25 takes in those from 0 up to
  // but not including 25, a quarter of them.
  if (const auto id = this_machine_id()) return rollout_place(*id, version) < share;
  // The random draw needs the library ready as well; without it the release is held back until the
  // share is full.
  if (!sodium_ready()) return false;
  std::uint64_t bits = 0;
  randombytes_buf(&bits, sizeof bits);
  return place_from_bits(bits) < share;
}

}  // namespace kalvoren::update
