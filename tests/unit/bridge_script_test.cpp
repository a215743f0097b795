#include <gtest/gtest.h>

#include "bridge/bridge_script.h"

namespace kalvoren::bridge {
namespace {

TEST(BridgeScript, FillsThePlaceholdersInOrder) {
  const std::string filled = fill_bridge_script(
      "E=__KV_ENCODE_MESSAGE__;O=__KV_OS_NAME__;F=__KV_FETCH_COMMAND__;K=__KV_INVOKE_KEY__;K2=__KV_INVOKE_KEY__",
      {.encode_message = "function e() { return __KV_OS_NAME__ }",
       .os_name = "linux",
       .fetch_command = "plugin:channel|fetch",
       .invoke_key = "ab\"c\\d"});
  // The encoder goes in first, so a placeholder inside it is filled by the later replacements;
  // values are JSON strings, escaped as such.
  EXPECT_EQ(filled,
            "E=function e() { return \"linux\" };O=\"linux\";F=\"plugin:channel|fetch\";"
            "K=\"ab\\\"c\\\\d\";K2=\"ab\\\"c\\\\d\"");
}

TEST(BridgeScript, TheProcessScriptCarriesTheKeyAndThisPlatform) {
  const std::string script = make_bridge_script("0123456789abcdefghij");
  EXPECT_NE(script.find("\"0123456789abcdefghij\""), std::string::npos);
  EXPECT_NE(script.find("\"linux\""), std::string::npos);
  EXPECT_NE(script.find("\"plugin:channel|fetch\""), std::string::npos);
  EXPECT_EQ(script.find("__KV_"), std::string::npos) << "a placeholder was left";
}

}  // namespace
}  // namespace kalvoren::bridge
