/*
 * Checks the reader that turns a release manifest's JSON into typed data. A manifest comes in two
 * forms: a static one lists its downloads under `platforms`, a dynamic one has a single `url` and
 * `signature` at the top level. The first test reads both forms and checks which fields end up
 * filled; the second feeds in malformed manifests and compares the error texts exactly.
 */
#include <gtest/gtest.h>

#include "update/check/release_manifest.h"

namespace kalvoren::update {
namespace {

TEST(UpdateManifest, ReadsStaticAndDynamicForms) {
  const auto stat = read_release_manifest(Json::parse(R"({
      "version":"vv1.2.0-rc.1","notes":"Fixes","pub_date":"2024-01-02T03:04:05.120+01:00",
      "url":"not a url","signature":7,"extra":{"ignored":true},
      "platforms":{"linux-x86_64":{"url":"https://dl.test/a.tar.gz","signature":"sig","size":3}}})"));
  // The top-level pair of a static manifest is not used, so its URL is not checked; its types are.
  ASSERT_FALSE(stat);
  EXPECT_EQ(stat.error(), "invalid type: integer `7`, expected a string or null");
  // Differs from the manifest above only in `signature`, now a string, which shows that the number
  // alone caused the refusal.
  const auto stat_ok = read_release_manifest(Json::parse(R"({
      "version":"vv1.2.0-rc.1","notes":"Fixes","pub_date":"2024-01-02T03:04:05.120+01:00",
      "url":"not a url","signature":"top","extra":{"ignored":true},
      "platforms":{"linux-x86_64":{"url":"https://dl.test/a.tar.gz","signature":"sig","size":3}}})"));
  ASSERT_TRUE(stat_ok) << stat_ok.error();
  // Both leading `v`s are dropped. An upper-case `V` is not, and is refused in the next test's
  // table.
  EXPECT_EQ(to_string(stat_ok->version), "1.2.0-rc.1");
  EXPECT_EQ(stat_ok->notes, "Fixes");
  // The fields keep the local time as written: `.120` becomes 120,000,000 nanoseconds and `+01:00`
  // an offset of 3600 seconds, but the hour stays 3 and is not shifted to UTC.
  EXPECT_EQ(stat_ok->pub_date, (DateTime{2024, 1, 2, 3, 4, 5, 120'000'000, 3600}));
  ASSERT_TRUE(stat_ok->platforms);
  EXPECT_EQ(stat_ok->platforms->at("linux-x86_64"), (PlatformEntry{"https://dl.test/a.tar.gz", "sig"}));
  EXPECT_FALSE(stat_ok->download);

  // `name` stands in for `version` here. A null `platforms` counts as absent, so the manifest is
  // read as dynamic and its top-level pair becomes `download`.
  const auto dyn = read_release_manifest(Json::parse(
      R"({"name":"0.2.0","notes":null,"pub_date":null,"platforms":null,"url":"https://dl.test/x","signature":"s"})"));
  ASSERT_TRUE(dyn) << dyn.error();
  EXPECT_EQ(to_string(dyn->version), "0.2.0");
  EXPECT_FALSE(dyn->notes);
  EXPECT_FALSE(dyn->pub_date);
  EXPECT_FALSE(dyn->platforms);
  EXPECT_EQ(dyn->download, (PlatformEntry{"https://dl.test/x", "s"}));
}

TEST(UpdateManifest, RefusesWithTheReadersText) {
  // `name` and `version` fill the same field, so having both is a duplicate even when their values
  // agree. The second row also lacks a `url`, yet the duplicate is what gets reported. At the top
  // level a null `url` counts as missing, but inside a platform entry a null `signature` is a type
  // error.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://a/","signature":"s"})", "duplicate field `version`"},
      {R"({"name":"1.0.0","version":"2.0.0"})", "duplicate field `version`"},
      {R"({"url":"https://a/","signature":"s"})", "missing field `version`"},
      {R"({"version":1})", "invalid type: integer `1`, expected a version string"},
      {R"({"version":"1.0"})", "unexpected end of input after minor version number"},
      {R"({"version":"V1.0.0"})", "unexpected character 'V' while parsing major version number"},
      {R"({"version":"1.0.0","pub_date":"2024-02-30T00:00:00Z"})",
       "invalid value for `pub_date`: day is out of range for the month"},
      {R"({"version":"1.0.0","pub_date":5})", "invalid type: integer `5`, expected a string or null"},
      {R"({"version":"1.0.0","notes":["a"]})", "invalid type: sequence, expected a string or null"},
      {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":null,"signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://a/"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"/relative","signature":"s"})", "relative URL without a base"},
      {R"({"version":"1.0.0","url":"https://a/","signature":false})", "invalid type: boolean `false`, expected a string or null"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type: sequence, expected a map of platform entries"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"x"}})",
       R"(invalid type: string "x", expected a platform entry object)"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/"}}})", "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"a.tar.gz","signature":"s"}}})",
       "relative URL without a base"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/","signature":null}}})",
       "invalid type: null, expected a string"},
      {R"("1.0.0")", R"(invalid type: string "1.0.0", expected a release manifest object)"},
      {"null", "invalid type: null, expected a release manifest object"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto m = read_release_manifest(Json::parse(text));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), message);
  }
}

}  // namespace
}  // namespace kalvoren::update
