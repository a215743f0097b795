// A staged rollout: reading the manifest's member, the share over time, and each machine's place.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "update/check/release_manifest.h"
#include "update/check/rollout.h"

namespace kalvoren::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Identities as systems make them: 32 random hexadecimal digits, here from a fixed seed.
std::vector<std::string> machine_ids(std::size_t count) {
  // The fixed seed gives the same identities on each run, so the counts checked further down do
  // not vary between runs.
  std::mt19937_64 random(20270104);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) {
    // Room for 32 digits and the terminator. `%016llx` pads each 64-bit half with zeros to 16
    // digits; without the padding a small number would make the identity too short.
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    ids.emplace_back(id);
  }
  return ids;
}

// Puts `member` as raw JSON into an otherwise valid manifest, so a value of any type can be tried
// and a refusal comes from the rollout alone. A manifest that reads well but holds no rollout is
// turned into an error too, so a result with a value always has a `Rollout` in it.
std::expected<Rollout, std::string> rollout_of(const std::string& member) {
  auto manifest = read_release_manifest(
      Json::parse(R"({"version":"1.0.0","url":"https://a/","signature":"s","rollout":)" + member + "}"));
  if (!manifest) return std::unexpected(manifest.error());
  if (!manifest->rollout) return std::unexpected("no rollout");
  return *manifest->rollout;
}

// Gets a time by way of the manifest reader. `percent` and `days` are there only because a `start`
// without them is refused. If the text does not parse, the result is the default time and not an
// error, so callers have to pass a valid time.
RolloutTime utc(const std::string& text) {
  auto r = rollout_of(R"({"percent":0,"days":1,"start":")" + text + R"("})");
  return r ? *r->start : RolloutTime{};
}

TEST(UpdateRollout, ReadsTheMember) {
  const auto plain = rollout_of(R"({"percent":10,"note":"ignored"})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->percent, 10);
  EXPECT_FALSE(plain->start);
  EXPECT_FALSE(plain->days);

  const auto staged = rollout_of(R"({"days":0.5,"start":"2027-01-04T10:30:00.5+01:30","percent":2.5})");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->percent, 2.5);
  EXPECT_EQ(staged->days, 0.5);
  // 10:30:00.5 at +01:30 is 09:00:00.5 UTC; 2027-01-04 is day 20822 since 1970.
  EXPECT_EQ(staged->start, RolloutTime(20822 * 86400s + 9h + 500ms));

  // Far beyond the year 2262, where nanoseconds since 1970 end.
  const auto far = rollout_of(R"({"percent":3,"start":"9999-12-31T23:59:59Z","days":1})");
  ASSERT_TRUE(far) << far.error();
  // Before the start the share stays at the given `percent`.
  EXPECT_EQ(rollout_share(*far, utc("2027-01-04T09:00:00Z")), 3);
  // Half of the one day has passed, so half of the remaining 97 is added: 3 + 48.5 = 51.5.
  EXPECT_EQ(rollout_share(*far, *far->start + std::chrono::hours(12)), 51.5);

  // Both ends of the range are allowed, and `1e2` is accepted as 100 although it is not written as
  // an integer.
  for (const char* edge : {R"({"percent":0})", R"({"percent":100})", R"({"percent":1e2})"})
    EXPECT_TRUE(rollout_of(edge)) << edge;

  // Absent or null: every installation, as without the member.
  for (const char* text : {R"({"version":"1.0.0","url":"https://a/","signature":"s"})",
                           R"({"version":"1.0.0","url":"https://a/","signature":"s","rollout":null})"}) {
    const auto m = read_release_manifest(Json::parse(text));
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(m->rollout) << text;
  }
}

TEST(UpdateRollout, RefusesAMalformedMemberNamingIt) {
  // `percent` is required in each rollout, while `start` and `days` are optional but only as a
  // pair: one without the other is a missing field. A `percent` of 0 is allowed, `days` of 0 is
  // not. For a bad `start` the time parser's own reason follows the member's name.
  const std::pair<const char*, const char*> cases[] = {
      {R"(10)", "invalid value for `rollout`: invalid type: integer `10`, expected an object with `percent`"},
      {R"([])", "invalid value for `rollout`: invalid type: sequence, expected an object with `percent`"},
      {R"({})", "missing field `rollout.percent`"},
      {R"({"start":"2027-01-04T09:00:00Z","days":7})", "missing field `rollout.percent`"},
      {R"({"percent":"10"})",
       R"(invalid value for `rollout.percent`: invalid type: string "10", expected a number from 0 to 100)"},
      {R"({"percent":true})",
       "invalid value for `rollout.percent`: invalid type: boolean `true`, expected a number from 0 to 100"},
      {R"({"percent":null})",
       "invalid value for `rollout.percent`: invalid type: null, expected a number from 0 to 100"},
      {R"({"percent":101})",
       "invalid value for `rollout.percent`: integer `101` is out of range, expected a number from 0 to 100"},
      {R"({"percent":-0.5})",
       "invalid value for `rollout.percent`: floating point `-0.5` is out of range, expected a number from 0 to 100"},
      {R"({"percent":10,"start":"2027-01-04T09:00:00Z"})", "missing field `rollout.days`"},
      {R"({"percent":10,"days":7})", "missing field `rollout.start`"},
      {R"({"percent":10,"start":"2027-01-04","days":7})",
       "invalid value for `rollout.start`: premature end of input: the time is missing"},
      {R"({"percent":10,"start":"2027-02-29T09:00:00Z","days":7})",
       "invalid value for `rollout.start`: day is out of range for the month"},
      {R"({"percent":10,"start":1799999999,"days":7})",
       "invalid value for `rollout.start`: invalid type: integer `1799999999`, expected an RFC 3339 time"},
      {R"({"percent":10,"start":"2027-01-04T09:00:00Z","days":0})",
       "invalid value for `rollout.days`: integer `0` is out of range, expected a number above 0"},
      {R"({"percent":10,"start":"2027-01-04T09:00:00Z","days":-1})",
       "invalid value for `rollout.days`: integer `-1` is out of range, expected a number above 0"},
      {R"({"percent":10,"start":"2027-01-04T09:00:00Z","days":"7"})",
       R"(invalid value for `rollout.days`: invalid type: string "7", expected a number above 0)"},
  };
  for (const auto& [member, message] : cases) {
    SCOPED_TRACE(member);
    const auto r = rollout_of(member);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
}

TEST(UpdateRollout, ShareGrowsEvenlyFromTheStart) {
  const auto start = utc("2027-01-04T09:00:00Z");
  const Rollout staged{.percent = 10, .start = start, .days = 7};
  const Rollout halted{.percent = 0, .start = start, .days = 2};
  const Rollout fixed{.percent = 10};
  struct Case {
    const char* name;
    // The table refers to the rollouts above and does not copy them, so they must outlive it.
    const Rollout& rollout;
    RolloutTime now;
    double share;
  };
  // The share runs in a straight line from `percent` at the start to 100 after `days`: percent +
  // (100 - percent) * elapsed / days. One day of seven gives 10 + 90 / 7, about 22.86, and 84 of
  // 168 hours give 10 + 45 = 55. A `percent` of 0 is the exception: it means halted and stays 0
  // even after the schedule's end.
  const Case cases[] = {
      {"long before the start", staged, start - 24h * 365, 10},
      {"a second before the start", staged, start - 1s, 10},
      {"at the start", staged, start, 10},
      {"one day in", staged, start + 24h, 10 + 90.0 / 7},
      {"half way", staged, start + 84h, 55},
      {"a second before the end", staged, start + 24h * 7 - 1s, 100 - 90.0 / (7 * 86400)},
      {"at the end", staged, start + 24h * 7, 100},
      {"long after the end", staged, start + 24h * 700, 100},
      {"halted, before its start", halted, start - 1s, 0},
      {"halted, whatever the schedule", halted, start + 12h, 0},
      {"halted, long after the schedule's end", halted, start + 24h * 30, 0},
      {"without a schedule, before", fixed, start - 24h, 10},
      {"without a schedule, years after", fixed, start + 24h * 3650, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One second before the end the share is only about 0.00015 below 100, so the tolerance has to
    // be far smaller than that to tell the two cases apart.
    EXPECT_NEAR(rollout_share(c.rollout, c.now), c.share, 1e-9);
  }
}

// Each machine's place is a share of the first ones; over many machines the offered share must
// match the manifest's. The identities are fixed, so this is a deterministic check: the tolerance,
// five standard deviations of a binomial count over n machines, stands for "as a fair draw would
// do" and still catches a place made from a few bits, a biased mapping or a constant.
TEST(UpdateRollout, PlacesSpreadTheMachinesEvenly) {
  const auto ids = machine_ids(20000);
  const double n = static_cast<double>(ids.size());
  for (const char* version : {"0.2.0", "1.0.0-rc.1"}) {
    std::vector<double> places;
    for (const auto& id : ids) places.push_back(rollout_place(id, version));
    // The range leaves out 100 itself. With the comparison `p < percent` used below, a share of
    // 100 then takes in each machine and a share of 0 takes in none.
    EXPECT_TRUE(std::ranges::all_of(places, [](double p) { return p >= 0 && p < 100; }));
    for (const double percent : {0.5, 1.0, 10.0, 50.0, 90.0, 99.0}) {
      const double offered =
          100.0 * static_cast<double>(std::ranges::count_if(places, [&](double p) { return p < percent; })) / n;
      const double p = percent / 100;
      // For 10 % of 20000 machines this is 500 * sqrt(0.1 * 0.9 / 20000), about 1.06, so an
      // offered share from 8.94 to 11.06 passes. For 0.5 % the margin is about 0.25.
      const double tolerance = 100.0 * 5 * std::sqrt(p * (1 - p) / n);
      EXPECT_NEAR(offered, percent, tolerance) << version << " at " << percent << " %";
    }
  }
}

TEST(UpdateRollout, APlaceIsStableForAVersionAndNewForTheNext) {
  const auto ids = machine_ids(10000);
  // Same identity, same version: the same place each time (nothing is drawn, nothing kept).
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(rollout_place(ids[i], "0.2.0"), rollout_place(ids[i], "0.2.0"));

  // Another version orders the machines afresh: the first tenth under one and under the other
  // share about a tenth of their machines (a fair draw: 100 of 1000, standard deviation 9.5).
  const auto first_tenth = [&](const char* version) {
    // Pairs sort by place and, on a tie, by index, so the order is definite. The index goes into
    // the set because it identifies the same machine under both versions, while its place differs.
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t i = 0; i < ids.size(); ++i) order.emplace_back(rollout_place(ids[i], version), i);
    std::ranges::sort(order);
    std::set<std::size_t> first;
    for (std::size_t i = 0; i < ids.size() / 10; ++i) first.insert(order[i].second);
    return first;
  };
  const auto a = first_tenth("0.2.0");
  std::size_t both = 0;
  for (const auto i : first_tenth("0.3.0")) both += a.count(i);
  // If the version had no influence on the place, all 1000 machines would be shared. Both bounds
  // lie more than five standard deviations away from 100.
  EXPECT_GT(both, 50u);
  EXPECT_LT(both, 150u);
  // Build metadata is part of the version here, so a release that differs only in its build gets a
  // place of its own.
  EXPECT_NE(rollout_place(ids[0], "0.2.0"), rollout_place(ids[0], "0.2.0+build.2"));
}

TEST(UpdateRollout, ReadsOnlyAWellFormedMachineIdentity) {
  const fs::path dir = fs::temp_directory_path() / ("kalvoren-machine-id-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Mixes lower-case and upper-case digits: both are accepted, and the text is returned without
  // changing its case.
  const std::string id = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"with its newline", id + "\n", id},
      {"without a newline", id, id},
      {"not set up yet", "uninitialized\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"too short", id.substr(1) + "\n", std::nullopt},
      {"too long", id + "0\n", std::nullopt},
      {"a second line", id + "\n" + id + "\n", std::nullopt},
      {"not hexadecimal", "0123456789abcdef0123456789abcdeg\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `trunc` removes what the previous row wrote. The stream is a temporary and closes at the end
    // of the statement, so the content is in the file before it is read.
    std::ofstream(dir / "machine-id", std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(read_machine_id(dir / "machine-id"), c.read);
  }
  EXPECT_EQ(read_machine_id(dir / "absent"), std::nullopt);
  EXPECT_EQ(read_machine_id(dir), std::nullopt);
  // A pipe with no writer would hold a blocking read for ever.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_machine_id(dir / "pipe"), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kalvoren::update
