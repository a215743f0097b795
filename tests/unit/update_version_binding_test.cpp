/*
 * Tests the two steps that tie a signature comment to an announced version: finding the version
 * field in the tab-separated comment, then comparing its value with the announcement.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "update/verify/update_verification.h"

namespace kalvoren::update {
namespace {

TEST(UpdateVersionBinding, FindsTheFirstVersionField) {
  // An empty value and a missing field are different results. The name must match exactly from the
  // start of a field, so another case, a leading space or a missing colon finds nothing.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"timestamp:1700000000\tfile:x\tversion:0.2.0", "0.2.0"},
      {"version:1.0.0\tversion:2.0.0", "1.0.0"},
      {"file:a\tversion:", ""},                      // present, but names nothing
      {"timestamp:1700000000\tfile:x\thashed", std::nullopt},
      {"", std::nullopt},
      {"Version:1.0.0\t version:1.0.0\txversion:1.0.0\tversion 1.0.0", std::nullopt},
      {"file:version:1.0.0", std::nullopt},          // fields are split on tabs only
      {"file:x version:1.0.0", std::nullopt},
  };
  for (const auto& [comment, version] : cases) {
    SCOPED_TRACE(comment);
    EXPECT_EQ(signed_version(comment), version);
  }
}

TEST(UpdateVersionBinding, ComparesAsVersionsOrElseAsText) {
  struct Case {
    std::string_view signed_text, announced;
    bool matches;
  };
  // Leading "v"s are ignored only when both sides then read as versions. "0.2" does not, so the
  // untouched texts are compared and "v0.2" differs from "0.2".
  const Case cases[] = {
      {"0.2.0", "0.2.0", true},
      {"v0.2.0", "0.2.0", true},
      {"0.2.0", "v0.2.0", true},
      {"vv0.2.0", "0.2.0", true},                    // every leading "v" goes
      {"1.0.0-rc.1+build.5", "v1.0.0-rc.1+build.5", true},
      {"0.2.0", "0.2.1", false},
      {"1.0.0-rc.1", "1.0.0-rc.2", false},
      {"1.0.0-rc.1", "1.0.0", false},
      {"1.0.0+build.5", "1.0.0", false},             // build metadata counts
      {"1.0.0+build.5", "1.0.0+build.6", false},
      {"0.2", "0.2.0", false},                       // not a version: only the same text matches
      {"0.2", "0.2", true},
      {"v0.2", "0.2", false},
      {"", "", true},
      {"", "0.2.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signed_text) + " / " + std::string(c.announced));
    EXPECT_EQ(signed_version_matches(c.signed_text, c.announced), c.matches);
  }
}

}  // namespace
}  // namespace kalvoren::update
