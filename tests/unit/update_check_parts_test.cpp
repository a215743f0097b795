/*
 * Checks the separate steps of an update check by calling them directly: filling an endpoint's
 * placeholders, comparing versions, reading the call's arguments, finding the bundle to replace
 * and building the JSON result. Tables pair inputs with expected outputs, and error texts are
 * compared word for word, so rewording a message breaks a test here. Only the refusal test runs
 * the whole `check_for_update`, with inputs that make it fail before a request goes out.
 */
#include <gtest/gtest.h>

#include "update/check/bundle_path.h"
#include "update/check/check_arguments.h"
#include "update/check/update_check.h"

namespace kalvoren::update {
namespace {

TEST(UpdateCheckParts, VersionTextEncodesControlsHighBytesAndPlus) {
  EXPECT_EQ(encode_version_text("1.0.0+build.5"), "1.0.0%2Bbuild.5");
  EXPECT_EQ(encode_version_text("0.1.0-rc.1"), "0.1.0-rc.1");
  // The length 11 is passed because the text holds a zero byte, at which a plain C string would
  // end. Space, `~`, `%` and `/` come through unchanged, so a `%` already in the version does not
  // become `%25`.
  EXPECT_EQ(encode_version_text(std::string("a\x00\x1f\x7f\x80\xff b~%/", 11)), "a%00%1F%7F%80%FF b~%/");
}

TEST(UpdateCheckParts, PlaceholdersInBothSpellingsAreReplaced) {
  // The version goes in already encoded, as `1.0.0%2Bb`, and must not be encoded again to `%252B`.
  // Of the escaped spellings only the upper-case `%7B%7B` is known: `%7b%7b` stays as it is, and
  // so does an unknown name.
  const std::pair<const char*, const char*> cases[] = {
      {"https://u.test/{{current_version}}/latest.json", "https://u.test/1.0.0%2Bb/latest.json"},
      {"https://u.test/%7B%7Bcurrent_version%7D%7D/x?v={{current_version}}&v2={{current_version}}",
       "https://u.test/1.0.0%2Bb/x?v=1.0.0%2Bb&v2=1.0.0%2Bb"},
      {"https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D-%7B%7Bbundle_type%7D%7D?{{target}}{{arch}}{{bundle_type}}",
       "https://u.test/linux-x86_64-app?linuxx86_64app"},
      {"https://u.test/{{unknown}}/%7b%7btarget%7d%7d", "https://u.test/{{unknown}}/%7b%7btarget%7d%7d"},
  };
  for (const auto& [url, filled] : cases)
    EXPECT_EQ(fill_placeholders(url, "1.0.0%2Bb", "linux", "x86_64", "app"), filled) << url;
  // The replacements run one after another: a target that reads like a later placeholder is
  // replaced again by the later step.
  EXPECT_EQ(fill_placeholders("https://u.test/{{target}}", "v", "{{arch}}", "x86_64", "app"),
            "https://u.test/x86_64");
}

TEST(UpdateCheckParts, WhatCountsAsAnUpdate) {
  struct Case {
    const char* offered;
    const char* current;
    bool allow_downgrades;
    bool update;
  };
  // For equal versions the downgrade flag changes nothing: the same version is not an update. A
  // pre-release sorts below its release, so `0.1.0-beta.1` over `0.1.0` needs the flag. Build
  // metadata counts too: `+build.2` over `+build.1` is an update, although semver gives both the
  // same precedence.
  const Case cases[] = {
      {"0.2.0", "0.1.0", false, true},         {"0.1.0", "0.1.0", false, false},
      {"0.1.0", "0.1.0", true, false},         {"0.0.9", "0.1.0", false, false},
      {"0.0.9", "0.1.0", true, true},          {"0.1.0-beta.1", "0.1.0", false, false},
      {"0.1.0-beta.1", "0.1.0", true, true},   {"0.1.0+build.2", "0.1.0+build.1", false, true},
      {"0.1.0+build.1", "0.1.0+build.2", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " vs " + c.current);
    // Both parse results are dereferenced without a check, so each version in the table must be
    // valid.
    EXPECT_EQ(counts_as_update(*parse_semver(c.offered), *parse_semver(c.current), c.allow_downgrades), c.update);
  }
}

TEST(UpdateCheckParts, ArgumentsFromTheCallsObject) {
  const auto all = parse_check_arguments(bridge::Payload(Json::parse(
      R"({"headers":[["X-One","1"],["Accept","text/plain"]],"timeout":250,"proxy":"http://127.0.0.1:3128","target":"custom"})")));
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->headers, (std::vector<Header>{{"X-One", "1"}, {"Accept", "text/plain"}}));
  EXPECT_EQ(all->timeout, 250u);
  EXPECT_EQ(all->proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(all->target, "custom");

  // Null and absent count alike: `headers` and `timeout` are null here, `proxy` and `target` are
  // missing, and none of the four is set afterwards. The unknown member `other` is ignored.
  const auto none = parse_check_arguments(bridge::Payload(Json::parse(R"({"headers":null,"timeout":null,"other":1})")));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->headers.empty());
  EXPECT_FALSE(none->timeout || none->proxy || none->target);

  // Each message names the argument first and then the innermost value that did not fit: for
  // `[["a",1]]` that is the integer 1, for `[["a"]]` the pair's length of 1.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"timeout":-1})",
       "invalid args `timeout` for command `check`: invalid type: integer `-1`, expected u64"},
      {R"({"timeout":1.5})",
       "invalid args `timeout` for command `check`: invalid type: floating point `1.5`, expected u64"},
      {R"({"headers":{"a":"b"}})",
       "invalid args `headers` for command `check`: invalid type: map, expected a sequence of [name, value] pairs"},
      {R"({"headers":[["a"]]})", "invalid args `headers` for command `check`: invalid length 1, expected a [name, value] pair"},
      {R"({"headers":[["a",1]]})", "invalid args `headers` for command `check`: invalid type: integer `1`, expected a string"},
      {R"({"proxy":true})", "invalid args `proxy` for command `check`: invalid type: boolean `true`, expected a string"},
      {R"({"target":[]})", "invalid args `target` for command `check`: invalid type: sequence, expected a string"},
  };
  for (const auto& [args, message] : refused) {
    const auto parsed = parse_check_arguments(bridge::Payload(Json::parse(args)));
    ASSERT_FALSE(parsed) << args;
    EXPECT_EQ(parsed.error(), message);
  }
}

// Failures found before any request is sent; the endpoints point nowhere reachable.
TEST(UpdateCheckParts, RefusalsBeforeAnyRequest) {
  // Passes the endpoints through the real settings reader. A failed read is recorded with EXPECT
  // and `value_or` still supplies a result, because ASSERT cannot be used in a lambda that returns
  // a value.
  const auto settings = [](const char* endpoints) {
    auto read = read_updater_settings(std::string(R"({"pubkey":"k","endpoints":)") + endpoints + "}");
    EXPECT_TRUE(read) << read.error();
    return read.value_or(UpdaterSettings{});
  };
  const CurrentRelease current{*parse_semver("0.1.0"), "/opt/Kalvoren.app/Contents/MacOS/kalvoren"};
  struct Case {
    const char* endpoints;
    CheckArguments arguments;
    const char* message;
  };
  const Case cases[] = {
      {"[]", {}, "Updater does not have any endpoints set."},
      {R"(["https://127.0.0.1:9/latest.json"])", {.headers = {{"bad name", "x"}}}, "invalid HTTP header name"},
      {R"(["https://127.0.0.1:9/latest.json"])", {.headers = {{"", "x"}}}, "invalid HTTP header name"},
      {R"(["https://127.0.0.1:9/latest.json"])", {.headers = {{"X-A", "a\r\nX-B: b"}}}, "failed to parse header value"},
      {R"(["https://127.0.0.1:9/latest.json"])", {.proxy = "127.0.0.1:3128"}, "relative URL without a base"},
      {R"(["https://127.0.0.1:9/latest.json"])", {.proxy = "ftp://127.0.0.1:3128"}, "builder error"},
      // The first endpoint stops the check: the second is never tried.
      {R"(["https://127.0.0.1:9/{{target}}","https://127.0.0.1:9/"])", {.target = "a\x01"}, "invalid URL: Bad path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto outcome = check_for_update(settings(c.endpoints), c.arguments, current);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.message);
  }
}

TEST(UpdateCheckParts, BundlePathFromTheExecutable) {
  // The bundle is the folder three levels above the executable. Its name before `.app` is free and
  // may hold spaces.
  const std::pair<const char*, const char*> found[] = {
      {"/Applications/Kalvoren.app/Contents/MacOS/kalvoren", "/Applications/Kalvoren.app"},
      {"/home/u/Other Name.app/Contents/MacOS/kalvoren", "/home/u/Other Name.app"},
  };
  for (const auto& [exe, bundle] : found) {
    const auto path = bundle_path(exe);
    ASSERT_TRUE(path) << exe;
    EXPECT_EQ(*path, bundle) << exe;
  }
  // Never a folder that is not a bundle: an update would replace it with all it holds.
  for (const char* exe : {"/home/u/bin/kalvoren", "/kalvoren", "/home/u/Kalvoren.app/Contents/MacOS/sub/kalvoren",
                          "/home/u/Kalvoren.app/Contents/MacOSX/x/kalvoren", "/home/u/X.app/Contents/MacOS/",
                          "/Contents/MacOS/kalvoren", "/a/../Contents/MacOS/kalvoren", "kalvoren",
                          "Kalvoren.app/Contents/MacOS/kalvoren", "", "/"}) {
    // These are near misses: `MacOS/sub/kalvoren` lies one level too deep, `MacOS/` names no
    // executable, `/Contents/MacOS/kalvoren` leaves no bundle name, and a relative path is refused
    // even with the right layout.
    const auto path = bundle_path(exe);
    ASSERT_FALSE(path) << exe;
    EXPECT_EQ(path.error(), "Failed to determine updater package extract path.");
  }
}

TEST(UpdateCheckParts, ResultMembersInOrder) {
  UpdateOffer offer;
  offer.current_version = "0.1.0";
  offer.version = "0.2.0";
  offer.raw_manifest = Json::parse(R"({"version":"v0.2.0","z":1,"a":2})");
  // An unset `date` or `body` is written as null, not left out. `rawJson` keeps the manifest's own
  // member order, `z` before `a`, and its `v0.2.0`, so the JSON type has to preserve order.
  EXPECT_EQ(check_result_json(7, offer).dump(),
            R"({"rid":7,"currentVersion":"0.1.0","version":"0.2.0","date":null,"body":null,"rawJson":{"version":"v0.2.0","z":1,"a":2}})");
  offer.date_text = "2024-01-02T03:04:05Z";
  offer.body = "notes";
  EXPECT_EQ(check_result_json(8, offer).dump(),
            R"({"rid":8,"currentVersion":"0.1.0","version":"0.2.0","date":"2024-01-02T03:04:05Z","body":"notes","rawJson":{"version":"v0.2.0","z":1,"a":2}})");
}

}  // namespace
}  // namespace kalvoren::update
