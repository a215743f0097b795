// The native half of command calls: parsing, the invoke key, the allow-list and routing.
#include <gtest/gtest.h>

#include "app/app_info.h"
#include "app/descriptor.h"
#include "build_config.h"
#include "bridge/builtin_namespaces.h"
#include "bridge/channel.h"
#include "bridge/ipc.h"
#include "bridge/transport.h"
#include "fake_runtime.h"
#include "update/process_plugin.h"
#include "window/window_commands.h"

namespace kalvoren::bridge {
namespace {

// The JSON texts of the fallback test repeat this key literally, so the two must be changed
// together.
constexpr std::string_view kKey = "0123456789abcdefghij";
// app_info's answer in this build (debug only in the debug presets).
const std::string kInfo = std::string(R"({"version":"0.1.0","debug":)") +
                          (build::kDebug ? "true" : "false") + "}";

// Gives the decoded command name for the error text. Anything but "app_info" maps to the minimize
// command, so a further key in the calling test needs its own case here.
std::string assets_key(const char* encoded) {
  return encoded == std::string("app_info") ? "app_info" : "plugin:window|minimize";
}


// The flag is kept apart from the response because no answer at all is a result of its own, which
// a default response could not express.
struct Answer {
  bool answered = false;
  base::SchemeResponse response;
  std::string body() const { return {response.body.begin(), response.body.end()}; }
  std::string header(std::string_view name) const {
    return std::string(base::find_header(response.headers, name).value_or("<none>"));
  }
};

// Sends requests through the real parsing, allow-list and routing, with a fake runtime that
// records the effects. Tests build a valid request, change one part of it, and look at the answer
// or at what the runtime recorded.
class Dispatch : public testing::Test {
 protected:
  // app_info is registered by its bare name as a command of the application, while the plugin
  // commands arrive as namespaces. The router is given references, so namespaces_ must keep owning
  // the objects while calls are made.
  Dispatch() : router_(allow_list_, {{"app_info", app::app_info}}, runtime_) {
    namespaces_ = builtin_namespaces(base::PackageInfo{});
    namespaces_.push_back(std::make_unique<window::WindowCommands>());
    namespaces_.push_back(std::make_unique<update::ProcessPlugin>());
    for (auto& ns : namespaces_) router_.add_namespace(*ns);
  }

  // The key goes into the URL as it is, so callers write ":" as %3A and "|" as %7C. Tests change
  // headers by position, with 0 for the origin, 1 for the content type and 4 for the invoke key,
  // so the order below must not change.
  base::SchemeRequest request(std::string key, std::string body = "{}") {
    base::SchemeRequest r;
    r.method = "POST";
    r.url = "ipc://localhost/" + key;
    r.headers = {{"Origin", "app://localhost"},
                 {"Content-Type", "application/json"},
                 {std::string(kCallbackHeader), "1"},
                 {std::string(kErrorHeader), "2"},
                 {std::string(kInvokeKeyHeader), std::string(kKey)}};
    r.body.assign(body.begin(), body.end());
    r.window_label = "main";
    return r;
  }

  // The callback writes to a local variable by reference, so only an answer given before
  // handle_ipc_request returns is seen, and a later one would write to a dead object. Commands
  // tested through this helper must therefore answer at once.
  Answer send(const base::SchemeRequest& r) {
    Answer answer;
    handle_ipc_request({kKey, "app://localhost", router_}, r, [&](base::SchemeResponse res) {
      EXPECT_FALSE(answer.answered) << "answered twice";
      answer.answered = true;
      answer.response = std::move(res);
    });
    return answer;
  }

  // The rejection text of a call, or "ok:" and the result.
  std::string outcome(const std::string& key, const std::string& body = "{}") {
    // The order of the checks matters: silence first, then success by the marker header, then
    // transport errors by their status. What remains is a rejected command, which also has status
    // 200 and whose body is a JSON string.
    const Answer a = send(request(key, body));
    if (!a.answered) return "<no answer>";
    if (a.header(kResponseMarkerHeader) == "ok") return "ok:" + a.body();
    if (a.response.status != 200) return std::to_string(a.response.status) + ":" + a.body();
    return Json::parse(a.body()).get<std::string>();
  }

  // Members are initialised in the order of declaration, and the router is constructed from the
  // allow-list and the runtime, so both must stay above it.
  AllowList allow_list_ = resolve_allow_list(permission_manifests(), granted_permissions());
  test::FakeRuntime runtime_;
  Router router_;
  std::vector<std::unique_ptr<CommandNamespace>> namespaces_;
};

TEST_F(Dispatch, OutcomesOfCommandCalls) {
  struct Row {
    std::string key, body, outcome;
  };
  // The wording shows where a call stopped. A plugin command outside the list is "not allowed by
  // ACL", even for a plugin that does not exist. One that is allowed but has no handler is "not
  // found", under its short name, and an unknown command without a plugin is "not found" as well.
  // plugin:channel|fetch gets as far as its own header check.
  for (const Row& row : {
           Row{"app_info", "{}", "ok:" + kInfo},
           Row{"app_info", R"({"any":[1,2]})", "ok:" + kInfo},
           Row{"foo", "{}", "Command foo not found"},
           Row{"plugin%3Awindow%7Cset_title", R"({"label":"main","value":"x"})",
               "Command plugin:window|set_title not allowed by ACL"},
           Row{"plugin%3Awebview%7Cprint", "{}", "Command plugin:webview|print not allowed by ACL"},
           Row{"plugin%3Anothing%7Cat_all", "{}", "Command plugin:nothing|at_all not allowed by ACL"},
           Row{"plugin%3Awindow%7Cminimize", R"({"label":"other"})", "window not found"},
           Row{"plugin%3Awindow%7Cminimize", R"({"label":7})",
               "invalid args `label` for command `minimize`: invalid type: integer `7`, expected a string"},
           Row{"plugin%3Awindow%7Cminimize", "{}", "ok:null"},
           Row{"plugin%3Awindow%7Ctoggle_maximize", R"({"label":"main"})", "ok:null"},
           Row{"plugin%3Aresources%7Cclose", R"({"rid":41})", "The resource id 41 is invalid."},
           Row{"plugin%3Aresources%7Cclose", "{}", "command close missing required key rid"},
           Row{"plugin%3Aresources%7Cclose", R"({"rid":-1})",
               "invalid args `rid` for command `close`: invalid type: integer `-1`, expected u32"},
           Row{"plugin%3Aapp%7Cregister_listener", "{}", "Command register_listener not found"},
           Row{"plugin%3Awindow%7Ccurrent_monitor", "{}", "Command current_monitor not found"},
           Row{"plugin%3Aprocess%7Cexit", R"({"code":"x"})",
               "invalid args `code` for command `exit`: invalid type: string \"x\", expected i32"},
           Row{"plugin%3Achannel%7Cfetch", "{}", "missing channel id header"},
       })
    EXPECT_EQ(outcome(row.key, row.body), row.outcome) << row.key << " " << row.body;
  // Only two of the calls above may have touched the window. The minimize without a label acted on
  // the calling window, and those with an unknown label or a number as label left no trace.
  EXPECT_EQ(runtime_.window_ops,
            (std::vector<WindowOp>{WindowOp::Minimize, WindowOp::ToggleMaximize}));
}

// The application's own command is not in the allow-list, so its refusal here shows that the
// origin is checked for such commands too.
TEST_F(Dispatch, ACommandFromAnotherOriginIsRefusedEvenWhenOwn) {
  for (const char* key : {"app_info", "plugin%3Awindow%7Cminimize"}) {
    auto r = request(key);
    r.headers[0].second = "https://example.invalid";
    EXPECT_EQ(Json::parse(send(r).body()).get<std::string>(),
              "Command " + assets_key(key) + " not allowed by ACL");
  }
}

TEST_F(Dispatch, MalformedRequests) {
  // Both helpers compare header names exactly, and the second only overwrites a header that is
  // already there. A misspelt name would leave the request valid, and the row would then fail on
  // its status.
  const auto without = [&](std::string_view name) {
    auto r = request("app_info");
    std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
    return r;
  };
  const auto with = [&](std::string_view name, std::string value) {
    auto r = request("app_info");
    for (auto& h : r.headers)
      if (h.first == name) h.second = value;
    return r;
  };
  struct Row {
    base::SchemeRequest request;
    int status;
    std::string body;
  };
  auto get = request("app_info");
  get.method = "GET";
  auto gone = request("app_info");
  gone.window_label = "";
  // Each row spoils one part of a valid request, so the message can be tied to that part.
  // 4294967296 is 2^32, one more than a 32-bit identifier can hold, and "12x" must not be read as
  // 12. These errors are plain text with an error status, unlike a rejected command, which answers
  // 200 with JSON.
  for (const Row& row : {
           Row{get, 405, "only POST and OPTIONS are allowed"},
           Row{without("Kalvoren-Callback"), 500, "missing Kalvoren-Callback header"},
           Row{with("Kalvoren-Error", "12x"), 500, "invalid Kalvoren-Error header value"},
           Row{with("Kalvoren-Callback", "4294967296"), 500, "invalid Kalvoren-Callback header value"},
           Row{without("Kalvoren-Invoke-Key"), 500, "missing Kalvoren-Invoke-Key header"},
           Row{without("Origin"), 500, "missing Origin header"},
           Row{with("Origin", "not a url"), 500, "Origin header value is not a valid url"},
           Row{with("Content-Type", "text/plain"), 500, "content type text/plain is not implemented"},
           Row{gone, 500, "failed to acquire webview reference"},
       }) {
    const Answer a = send(row.request);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.response.status, row.status) << row.body;
    EXPECT_EQ(a.header("Content-Type"), "text/plain");
    EXPECT_EQ(a.body(), row.body);
  }
  auto options = request("app_info");
  options.method = "OPTIONS";
  EXPECT_EQ(send(options).header("Access-Control-Allow-Headers"), "*");
  // The same helper with the accepted content type succeeds, so the text/plain row fails because
  // of its value and not because of the helper.
  EXPECT_EQ(send(with("Content-Type", "application/json")).response.status, 200);
}

TEST_F(Dispatch, AnswersCarryTheMarkerAndCorsHeaders) {
  // A rejected command also has status 200, so the page can tell the two apart only by the marker.
  // A browser lets a script read that header across origins only if Access-Control-Expose-Headers
  // names it.
  for (const auto& [key, marker] : {std::pair{"app_info", "ok"}, std::pair{"nope", "error"}}) {
    const Answer a = send(request(key));
    EXPECT_EQ(a.response.status, 200);
    EXPECT_EQ(a.header("Kalvoren-Response"), marker);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(a.header("Access-Control-Expose-Headers"), "Kalvoren-Response");
  }
  // An empty JSON body counts as {}; octet-stream bodies stay bytes.
  EXPECT_EQ(outcome("app_info", ""), "ok:" + kInfo);
  // These two bytes are not valid JSON, so a success shows that the body was not parsed as such.
  auto bytes = request("app_info", "\x01\x02");
  bytes.headers[1].second = "application/octet-stream";
  EXPECT_EQ(send(bytes).header("Kalvoren-Response"), "ok");
}

TEST_F(Dispatch, AWrongInvokeKeyRunsNothingAndAnswersNothing) {
  auto r = request("plugin%3Awindow%7Cminimize");
  // The wrong key is as long as the right one, so the refusal cannot come from the length alone.
  r.headers[4].second = "wrong-key-wrong-key!";
  testing::internal::CaptureStderr();
  const Answer a = send(r);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(a.answered);
  EXPECT_TRUE(runtime_.window_ops.empty());
  // Exactly one line is logged, and it may contain neither the expected key nor the one received.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(err.find(kKey), std::string::npos);
  EXPECT_EQ(err.find("wrong-key"), std::string::npos);
}

TEST_F(Dispatch, ClosingAResourceTwice) {
  struct Offer : Resource {};
  // The resource is put straight into the runtime's table, since the test needs only an identifier
  // that is valid once. The first close removes it, and the second gets the same message as an
  // identifier that was never given out.
  const ResourceId rid = runtime_.table->add(std::make_shared<Offer>());
  const std::string body = R"({"rid":)" + std::to_string(rid) + "}";
  EXPECT_EQ(outcome("plugin%3Aresources%7Cclose", body), "ok:null");
  EXPECT_EQ(outcome("plugin%3Aresources%7Cclose", body),
            "The resource id " + std::to_string(rid) + " is invalid.");
}

TEST_F(Dispatch, TheFallbackPathAnswersByEvaluation) {
  std::vector<std::string> scripts;
  // There is no response to return on this path: the answer is a script for the page, collected
  // here in the order of the calls.
  const auto post = [&](const std::string& text, const char* url = "app://localhost/") {
    handle_ipc_message({kKey, "app://localhost", router_}, text, "main", url,
                       [&](std::string s) { scripts.push_back(std::move(s)); });
  };
  // Callback 7 stands for success and 8 for failure, so the number in a script tells which way the
  // call went. The third message is valid except for the page's URL, which is enough to refuse it.
  post(R"({"cmd":"app_info","callback":7,"error":8,"payload":{},"__kalvorenInvokeKey":"0123456789abcdefghij"})");
  post(R"({"cmd":"nope","callback":7,"error":8,"payload":{},"__kalvorenInvokeKey":"0123456789abcdefghij"})");
  post(R"({"cmd":"app_info","callback":7,"error":8,"payload":{},"__kalvorenInvokeKey":"0123456789abcdefghij"})",
       "https://elsewhere.invalid/");
  testing::internal::CaptureStderr();
  post(R"({"cmd":"app_info","callback":7,"error":8,"payload":{},"__kalvorenInvokeKey":"x"})");
  testing::internal::GetCapturedStderr();
  // Four messages lead to three scripts: the one with the wrong key gets no answer, not even
  // through the error callback.
  EXPECT_EQ(scripts, (std::vector<std::string>{
                         "window.__BRIDGE__.runCallback(7, " + kInfo + ")",
                         R"(window.__BRIDGE__.runCallback(8, "Command nope not found"))",
                         R"(window.__BRIDGE__.runCallback(8, "Command app_info not allowed by ACL"))"}));
}

TEST(Channel, PushesSmallMessagesAndDepositsLargeOnes) {
  test::FakeRuntime runtime;
  {
    // The inner block makes both channel objects end before the scripts are counted. The end
    // message is sent when the last copy is destroyed, so without the block it would be missing
    // from the five scripts.
    const auto channel = Channel::parse("__CHANNEL__:77", runtime, "main");
    ASSERT_TRUE(channel);
    const Channel copy = *channel;  // copies share the counter; the end comes after the last
    copy.send(Json(std::string(8189, 'a')));  // 8,191 bytes of JSON text
    copy.send(Json(std::string(8190, 'a')));  // 8,192
    // Bytes have a lower limit than JSON text: 1,023 of them are still written into the script,
    // while 1,024 are deposited, just as 8,192 characters of JSON are.
    channel->send(Bytes(1023, 1));
    channel->send(Bytes(1024, 2));
  }
  // Four messages and the end. The ASSERT protects the indexing below, and the index values 0 to 4
  // run on across both copies.
  ASSERT_EQ(runtime.scripts.size(), 5u);
  const auto& s = runtime.scripts;
  EXPECT_TRUE(s[0].second.starts_with("window.__BRIDGE__.runCallback(77, { message: \"aaa"));
  EXPECT_TRUE(s[0].second.ends_with("\", index: 0 })"));
  EXPECT_NE(s[1].second.find("plugin:channel|fetch"), std::string::npos);
  EXPECT_NE(s[1].second.find("index: 1"), std::string::npos);
  EXPECT_TRUE(s[2].second.starts_with("window.__BRIDGE__.runCallback(77, { message: new Uint8Array([1,1,"));
  EXPECT_NE(s[3].second.find("plugin:channel|fetch"), std::string::npos);
  EXPECT_EQ(s[4].second, "window.__BRIDGE__.runCallback(77, { end: true, index: 4 })");

  // The two deposits are fetched by their identifiers, once each.
  const auto fetch = [&](std::string id) {
    // Identifiers count the deposits, not the messages: the messages with index 1 and 3 are stored
    // under "0" and "1".
    return fetch_channel_data(*runtime.store, {{"Kalvoren-Channel-Id", id}});
  };
  const auto first = fetch("0");
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<Json>(*first).get<std::string>().size(), 8190u);
  const auto second = fetch("1");
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<Bytes>(*second), Bytes(1024, 2));
  // Fetching removes the data, so a second fetch finds nothing. An identifier that is not a number
  // gets the same error as an absent header.
  EXPECT_EQ(fetch("1").error(), "data not found");
  EXPECT_EQ(fetch("x").error(), "missing channel id header");
  EXPECT_EQ(fetch_channel_data(*runtime.store, {}).error(), "missing channel id header");
}

// A text without the prefix is reported as an invalid channel string, and a bad number after the
// prefix as an invalid ID. The number must fill the rest of the text and fit 32 bits: 4294967295
// is the largest accepted, one more is refused, and so is "12a".
TEST(Channel, ParsesOnlyChannelTexts) {
  test::FakeRuntime runtime;
  for (const auto& [text, error] : {std::pair{"77", "invalid channel string"},
                                    std::pair{"__CHANNEL__:", "invalid channel ID"},
                                    std::pair{"__CHANNEL__:-1", "invalid channel ID"},
                                    std::pair{"__CHANNEL__:4294967296", "invalid channel ID"},
                                    std::pair{"__CHANNEL__:12a", "invalid channel ID"}})
    EXPECT_EQ(Channel::parse(text, runtime, "main").error(), error) << text;
  EXPECT_EQ(Channel::parse("__CHANNEL__:4294967295", runtime, "main")->callback(), 4294967295u);
}

}  // namespace
}  // namespace kalvoren::bridge
