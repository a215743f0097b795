// A staged rollout through the whole check against a real HTTPS server, with the fixed clock and
// the machine identity file of test-hook builds: each machine is offered the release exactly when
// its place is inside the share of that moment, at every check alike. Built only with test hooks.
#include <gtest/gtest.h>

#include <random>

#include "integration/support.h"
#include "update/check/rollout.h"
#include "update/check/update_check.h"

namespace kalvoren::update {
namespace {

using namespace kalvoren::test;
using namespace std::chrono_literals;

class RolloutStages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new Pki;
    trust_only(*pki_);
    server_ = new TestServer(std::make_unique<httplib::SSLServer>(pki_->local_cert.c_str(), pki_->local_key.c_str()),
                             "https");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
  }
  void TearDown() override {
    test_hooks::set_rollout_clock(std::nullopt);
    test_hooks::set_machine_id_path(std::nullopt);
  }

  // Serves a release of 0.2.0 with this rollout.
  static void publish(const Json& rollout) {
    server_->route(
        "/latest.json",
        {200, Json{{"version", "0.2.0"}, {"url", "https://dl.test/k.tar.gz"}, {"signature", "s"}, {"rollout", rollout}}
                  .dump()});
  }

  // Whether a check from 0.1.0 is offered the release; a failed check fails the test.
  static bool offered() {
    const auto settings =
        read_updater_settings(Json{{"pubkey", "k"}, {"endpoints", {server_->url("/latest.json")}}}.dump());
    EXPECT_TRUE(settings);
    const auto outcome =
        check_for_update(*settings, {}, {*parse_semver("0.1.0"), "/opt/Kalvoren.app/Contents/MacOS/kalvoren"});
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome && outcome->has_value();
  }

  TempDir dir_;
  static inline Pki* pki_ = nullptr;
  static inline TestServer* server_ = nullptr;
};

TEST_F(RolloutStages, EachMachineIsOfferedOnceItsPlaceIsInsideTheShare) {
  publish({{"percent", 20}, {"start", "2027-01-04T09:00:00Z"}, {"days", 4}});
  const auto start = RolloutTime(20822 * 24h + 9h);  // 2027-01-04T09:00:00Z
  std::mt19937_64 random(7);
  const auto id_file = dir_.path() / "machine-id";
  test_hooks::set_machine_id_path(id_file);
  struct Moment {
    const char* name;
    RolloutTime now;
    double share;
  };
  const Moment moments[] = {
      {"a day before the start", start - 24h, 20},
      {"half way", start + 48h, 60},
      {"at the end", start + 96h, 100},
  };
  std::size_t inside[3] = {};
  for (int machine = 0; machine < 40; ++machine) {
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    write_file(id_file, std::string(id) + "\n");
    const double place = rollout_place(id, "0.2.0");
    for (std::size_t m = 0; m < std::size(moments); ++m) {
      SCOPED_TRACE(std::string(moments[m].name) + ", machine " + id);
      test_hooks::set_rollout_clock(moments[m].now);
      const bool expected = place < moments[m].share;
      EXPECT_EQ(offered(), expected);
      EXPECT_EQ(offered(), expected) << "a second check answered otherwise";
      inside[m] += expected;
    }
  }
  // The machines cover both answers at the stages in between, and all are offered at the end.
  EXPECT_GT(inside[0], 0u);
  EXPECT_LT(inside[1], 40u);
  EXPECT_GT(inside[1], inside[0]);
  EXPECT_EQ(inside[2], 40u);
}

TEST_F(RolloutStages, WithoutAnIdentityThePlaceIsDrawnAtEachCheck) {
  publish({{"percent", 50}});
  for (const char* content : {"", "uninitialized\n"}) {
    SCOPED_TRACE(std::string("identity file: \"") + content + "\"");
    if (*content) write_file(dir_.path() / "machine-id", content);
    test_hooks::set_machine_id_path(dir_.path() / (*content ? "machine-id" : "absent"));
    // 40 draws at one half: the same answer every time would come once in 2^39 runs.
    std::size_t yes = 0;
    for (int i = 0; i < 40; ++i) yes += offered();
    EXPECT_GT(yes, 0u);
    EXPECT_LT(yes, 40u);
  }
}

}  // namespace
}  // namespace kalvoren::update
