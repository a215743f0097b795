/*
 * Checks how JSON text becomes updater settings and which exact message comes back when it is
 * refused. Most tests call read_updater_settings directly and look at the fields or the error. The
 * last one goes through UpdaterPlugin::start, which must hand on the same error text and, once it
 * succeeds, make the settings and the current version readable.
 */
#include <gtest/gtest.h>

#include "build_config.h"
#include "update/updater_plugin.h"
#include "update/check/updater_settings.h"

namespace kalvoren::update {
namespace {

TEST(UpdateSettings, ReadsBothSpellingsAndIgnoresUnknownKeys) {
  // Unknown keys are skipped whole: neither the repeated "x" nor the "pubkey" pair nested inside
  // "unknown" counts as a duplicate field. The {{...}} placeholders do not stop an endpoint from
  // parsing as a URL.
  const char* camel = R"({"endpoints":["https://a.test/latest.json","https://b.test/{{target}}?v={{current_version}}"],
      "pubkey":"cHVia2V5","dangerousInsecureTransportProtocol":false,"dangerousAcceptInvalidCerts":true,
      "dangerousAcceptInvalidHostnames":true,"requireSignedVersion":true,"allowDowngrades":true,
      "requireSignedManifest":true,"windows":{"installMode":"passive","installerArgs":["/S"]},"unknown":{"pubkey":1,"pubkey":2},"x":1,"x":2})";
  const char* kebab = R"({"endpoints":["https://a.test/latest.json","https://b.test/{{target}}?v={{current_version}}"],
      "pubkey":"cHVia2V5","dangerous-insecure-transport-protocol":false,"dangerous-accept-invalid-certs":true,
      "dangerous-accept-invalid-hostnames":true,"require-signed-version":true,"allow-downgrades":true,
      "require-signed-manifest":true,"windows":{"install-mode":"passive","installer-args":["/S"]}})";
  // Both spellings run through the same expectations, so a key that is recognised in one form only
  // fails here.
  for (const char* text : {camel, kebab}) {
    SCOPED_TRACE(text);
    const auto s = read_updater_settings(text);
    ASSERT_TRUE(s) << s.error();
    // Stops the test on a wrong count, since the next lines index the list.
    ASSERT_EQ(s->endpoints.size(), 2u);
    EXPECT_EQ(s->endpoints[0].text, "https://a.test/latest.json");
    EXPECT_EQ(s->endpoints[1].host, "b.test");
    EXPECT_EQ(s->pubkey, "cHVia2V5");
    EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(s->dangerous_accept_invalid_certs);
    EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(s->require_signed_version);
    EXPECT_TRUE(s->allow_downgrades);
    EXPECT_TRUE(s->require_signed_manifest);
    // The windows block is optional and is dereferenced below, so its presence has to be settled
    // first.
    ASSERT_TRUE(s->windows);
    EXPECT_EQ(s->windows->install_mode, "passive");
    EXPECT_EQ(s->windows->installer_args, std::vector<std::string>{"/S"});
  }
  // Only the public key is required. A flag that is left out reads as false, and a missing windows
  // object stays empty instead of being filled with defaults.
  const auto minimal = read_updater_settings(R"({"pubkey":"k"})");
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->endpoints.empty());
  EXPECT_FALSE(minimal->allow_downgrades);
  EXPECT_FALSE(minimal->require_signed_manifest);
  EXPECT_FALSE(minimal->windows);
}

TEST(UpdateSettings, RefusesWithTheReadersText) {
  // Two spellings of one key count as the same field, and the message names the camel case form
  // whichever came first. One bad endpoint refuses the whole list, even after a good one. Empty
  // text is reported as a missing public key and not as a syntax error, and null is not accepted
  // as a way to leave a flag out.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pubkey":"a","pubkey":"b"})", "duplicate field `pubkey`"},
      {R"({"pubkey":"a","allowDowngrades":true,"allow-downgrades":false})", "duplicate field `allowDowngrades`"},
      {R"({"pubkey":"a","endpoints":[],"endpoints":[]})", "duplicate field `endpoints`"},
      {R"({"pubkey":"a","require-signed-manifest":true,"requireSignedManifest":true})",
       "duplicate field `requireSignedManifest`"},
      {R"({"pubkey":"a","windows":{"installMode":"quiet","install-mode":"passive"}})", "duplicate field `installMode`"},
      {R"({"endpoints":["https://a.test/"]})", "missing field `pubkey`"},
      {"", "missing field `pubkey`"},
      {R"({"pubkey":"a","endpoints":["http://a.test/latest.json"]})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"pubkey":"a","endpoints":["https://a.test/","ftp://b.test/"]})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"pubkey":"a","endpoints":["latest.json"]})", "relative URL without a base"},
      {R"({"pubkey":"a","endpoints":["https://:8443/latest.json"]})", "empty host"},
      {R"({"pubkey":"a","endpoints":"https://a.test/"})",
       R"(invalid type: string "https://a.test/", expected a sequence)"},
      {R"({"pubkey":"a","endpoints":[1]})", "invalid type: integer `1`, expected a URL string"},
      {R"({"pubkey":7})", "invalid type: integer `7`, expected a string"},
      {R"({"pubkey":"a","allowDowngrades":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"pubkey":"a","dangerous-accept-invalid-certs":null})", "invalid type: null, expected a boolean"},
      {R"({"pubkey":"a","windows":[]})", "invalid type: sequence, expected the windows settings object"},
      {R"([])", "invalid type: sequence, expected the updater settings object"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto s = read_updater_settings(text);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), message);
  }
  const auto syntax = read_updater_settings(R"({"pubkey":)");
  ASSERT_FALSE(syntax);
  // Only the start of the message is pinned for broken JSON, unlike the full texts in the table
  // above.
  EXPECT_TRUE(syntax.error().starts_with("parse error")) << syntax.error();
}

TEST(UpdateSettings, InsecureFlagAllowsOtherSchemes) {
  // The same scheme is refused in the table above, where the flag is absent; here the flag alone
  // makes the difference.
  const auto s = read_updater_settings(
      R"({"pubkey":"a","dangerousInsecureTransportProtocol":true,"endpoints":["http://127.0.0.1:1/latest.json"]})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->endpoints[0].scheme, "http");
}

TEST(UpdateSettings, PluginStartFailsWithTheSettingsText) {
  // Starting the plugin and reading its settings and version must work with a null constructor
  // argument.
  UpdaterPlugin plugin(nullptr);
  const auto refused = plugin.start(R"({"pubkey":"a","endpoints":["http://a.test/"]})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  // The same object is started again, so a refused start must leave the plugin able to accept good
  // settings afterwards.
  ASSERT_TRUE(plugin.start(R"({"pubkey":"a","endpoints":["https://a.test/"]})"));
  EXPECT_EQ(plugin.settings().endpoints.size(), 1u);
  // The version is compared as text, so build::kVersion has to be written exactly as to_string
  // would print it.
  EXPECT_EQ(to_string(plugin.current_version()), build::kVersion);
}

}  // namespace
}  // namespace kalvoren::update
