/*
 * Pins the semver reader, its writer and the ordering of versions with tables of short texts.
 * Accepted texts are checked field by field and then written back to the same characters, while
 * refused ones must give the exact error message. Ordering goes through one helper that parses a
 * list and compares its versions pair by pair, with build metadata deciding last.
 */
#include <gtest/gtest.h>

#include <vector>

#include "update/verify/semver.h"

namespace kalvoren::update {
namespace {

TEST(UpdateSemver, ParsesAndWritesCanonicalText) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  // Only the first hyphen opens the pre-release, so "-alpha-a.b-c-somethinglong" gives "alpha-a"
  // and "b-c-somethinglong". "0A" may start with a zero because the letter makes it alphanumeric.
  // The last major number is 2^64 - 1, the largest the field can hold.
  const Case cases[] = {
      {"0.1.0", 0, 1, 0, {}, {}},
      {"1.2.3-rc.1", 1, 2, 3, {"rc", "1"}, {}},
      {"1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay", 1, 0, 0, {"alpha-a", "b-c-somethinglong"},
       {"build", "1-aef", "1-its-okay"}},
      {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", 1, 0, 0, {}, {"0", "build", "1-rc", "10000aaa-kk-0", "1"}},
      {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // build metadata may have leading zeros
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(to_string(*v), c.text);
  }
}

TEST(UpdateSemver, RefusesWhatTheStandardDoesNotAllow) {
  // The last text is 2^64, one more than the largest major number accepted above.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty string, expected a semver version"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"01.1.1", "invalid leading zero in major version number"},
      {"1.01.1", "invalid leading zero in minor version number"},
      {"1.1.01", "invalid leading zero in patch version number"},
      {"1.2.3-01", "invalid leading zero in a numeric identifier of the pre-release"},
      {"1.2.3-", "empty identifier at the end of the pre-release"},
      {"1.2.3-a..b", "empty identifier in the pre-release"},
      {"1.2.3+", "empty identifier at the end of the build metadata"},
      {"1.2.3-a_b", "unexpected character '_' after patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3\n", "unexpected byte 0x0A after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds the largest integer"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto v = parse_semver(text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), message);
  }
}

// Every version ranks strictly above all before it, in both directions of the comparison.
void expect_ascending(const std::vector<const char*>& texts) {
  std::vector<SemVer> versions;
  // Each text must parse, because the result is dereferenced without a check.
  for (const auto* t : texts) versions.push_back(*parse_semver(t));
  // Versions that are not neighbours are compared too, so four texts give six pairs and an
  // ordering that is not transitive shows up.
  for (std::size_t i = 0; i < versions.size(); ++i)
    for (std::size_t j = i + 1; j < versions.size(); ++j) {
      SCOPED_TRACE(std::string(texts[i]) + " < " + texts[j]);
      EXPECT_TRUE(versions[i] < versions[j]);
      EXPECT_TRUE(versions[j] > versions[i]);
      EXPECT_FALSE(versions[i] == versions[j]);
    }
}

TEST(UpdateSemver, PrecedenceFollowsTheStandardsExamples) {
  expect_ascending({"1.0.0", "2.0.0", "2.1.0", "2.1.1"});
  // A longer identifier list wins when the shared part is equal (alpha < alpha.1), numbers rank
  // below words (alpha.1 < alpha.beta), and 2 < 11 by value.
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                    "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
  // Numeric identifiers compare by value at any length, and below alphanumeric ones.
  expect_ascending({"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999999", "1.0.0-a", "1.0.0-a-"});
  expect_ascending({"0.9.99", "0.10.0", "9.0.0", "10.0.0"});
}

TEST(UpdateSemver, BuildMetadataOnlyBreaksTies) {
  // The pre-release is compared before the build, so "rc.1+zzz" stays below "1.0.0". Having no
  // build ranks lowest among equals, the reverse of the pre-release rule.
  expect_ascending({"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+a", "1.0.0+a.1",
                    "1.0.1+0"});
  // Different texts are never the same version.
  EXPECT_NE(*parse_semver("1.0.0+01"), *parse_semver("1.0.0+1"));
  EXPECT_EQ(*parse_semver("1.0.0-rc.1+b.2"), *parse_semver("1.0.0-rc.1+b.2"));
}

}  // namespace
}  // namespace kalvoren::update
