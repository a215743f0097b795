// The update check against real HTTPS servers on loopback: a CA made for the run and trusted
// through SSL_CERT_FILE, servers with good, foreign and untrusted certificates, a plain HTTP
// server, and a real HTTP proxy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "build_config.h"
#include "integration/support.h"
#include "update/check/update_check.h"

extern char** environ;

namespace kalvoren::update {
namespace {

namespace fs = std::filesystem;
using namespace kalvoren::test;

// tinyproxy in the foreground on a free loopback port, logging every connection.
class Tinyproxy {
 public:
  // Does not throw when the proxy fails to start: a failed spawn leaves pid_ at -1 and a proxy
  // that never listens runs out the wait below, so a test must ask running() first.
  Tinyproxy() : port_(free_port()) {
    write_file(dir_.path() / "tinyproxy.conf",
               "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nAllow 127.0.0.1\n" +
                   "LogLevel Connect\nLogFile \"" + (dir_.path() / "tinyproxy.log").string() + "\"\n");
    const std::string program = KALVOREN_TINYPROXY_COMMAND;
    const std::string config = (dir_.path() / "tinyproxy.conf").string();
    // posix_spawnp wants pointers to non-const char, hence the casts. They point into program and
    // config, which must live until the call returns. With -d the spawned process is the proxy
    // itself, so pid_ is the one to signal and reap.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("-d"),
                            const_cast<char*>("-c"), const_cast<char*>(config.c_str()), nullptr};
    // The error comes back as the return value, and pid_ is unspecified after a failure; it is set
    // back to -1 so that the destructor signals nobody.
    if (posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    // Polls for up to 200 rounds of 50 ms, about ten seconds, and goes on as soon as a connection
    // is accepted.
    for (int i = 0; i < 200 && !accepts_connections(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Tinyproxy() {
    // Waiting for the process reaps it, and does so before dir_, destroyed after this body, takes
    // the configuration and log away.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && accepts_connections(port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return read_file(dir_.path() / "tinyproxy.log"); }

 private:
  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

// The form with one download at the top level. Keys in extra are added or replace those set here:
// {"url", ...} swaps the download, {"notes", ...} adds a field.
std::string manifest(const std::string& version, Json extra = Json::object()) {
  Json m = {{"version", version}, {"url", "https://dl.test/kalvoren.tar.gz"}, {"signature", "sig"}};
  m.update(extra);
  return m.dump();
}

// The form with one download per platform. Each key is also written into its entry's url and
// signature, so the download URL of an offer shows which entry was chosen.
std::string platform_manifest(const std::vector<std::string>& keys) {
  Json platforms = Json::object();
  for (const auto& key : keys) platforms[key] = {{"url", "https://dl.test/" + key + ".tar.gz"}, {"signature", key}};
  return Json{{"version", "0.2.0"}, {"platforms", platforms}}.dump();
}

// Starts the certificates and four servers once for the suite, since making keys and binding ports
// for each test would be slow. Tests share the servers but not their state: SetUp empties the
// routes and the recorded requests.
class UpdateCheckServer : public ::testing::Test {
 protected:
  // The order counts: the servers load certificate files that Pki has just written, and the trust
  // settings are in the environment before a check can run.
  static void SetUpTestSuite() {
    pki_ = new Pki;
    trust_only(*pki_);
    const auto tls = [](const fs::path& cert, const fs::path& key) {
      return std::make_unique<TestServer>(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), "https");
    };
    // The raw static pointers take over ownership here; TearDownTestSuite deletes them.
    local_ = tls(pki_->local_cert, pki_->local_key).release();
    foreign_ = tls(pki_->foreign_cert, pki_->foreign_key).release();
    untrusted_ = tls(pki_->self_cert, pki_->self_key).release();
    plain_ = new TestServer(std::make_unique<httplib::Server>(), "http");
  }
  static void TearDownTestSuite() {
    // Deleting a server stops it and joins its thread, so no server is left when the certificate
    // files go with pki_.
    for (TestServer* server : {local_, foreign_, untrusted_, plain_}) delete server;
    delete pki_;
  }
  void SetUp() override {
    for (TestServer* server : {local_, foreign_, untrusted_, plain_}) server->reset();
  }

  // Runs the whole path from settings text to outcome. The pubkey and endpoints set here override
  // those in settings. If the settings are refused, no request is made and the error starts with
  // "settings: ", which tells it from an error of the check itself. The version must be a valid
  // semantic version, as the parsed result is used without a test.
  static std::expected<CheckOutcome, std::string> check(const std::vector<std::string>& endpoints,
                                                        Json settings = Json::object(),
                                                        const CheckArguments& arguments = {},
                                                        const std::string& version = "0.1.0",
                                                        std::stop_token stop = {}) {
    settings["pubkey"] = "k";
    settings["endpoints"] = endpoints;
    const auto read = read_updater_settings(settings.dump());
    if (!read) return std::unexpected("settings: " + read.error());
    return check_for_update(*read, arguments,
                            {*parse_semver(version), "/opt/Kalvoren.app/Contents/MacOS/kalvoren"}, stop);
  }

  // Each call picks a port anew, so a test that compares error texts must keep the result rather
  // than call this twice.
  static std::string unreachable() { return "https://127.0.0.1:" + std::to_string(free_port()) + "/latest.json"; }

  static inline Pki* pki_ = nullptr;
  static inline TestServer* local_ = nullptr;
  static inline TestServer* foreign_ = nullptr;
  static inline TestServer* untrusted_ = nullptr;
  static inline TestServer* plain_ = nullptr;
};

// What a check ended with: an error text, no update, or the offered version and download.
struct Expected {
  std::string error = {};
  std::string version = {};  // empty with no error: no update
  std::string download_url = {};
};

// Two layers are unpacked: the outer one holds an error or a result, and the result is empty when
// there is no update. A failed ASSERT leaves only this function, not the test, so a caller that
// goes on to dereference the outcome has to assert it again.
void expect_outcome(const std::expected<CheckOutcome, std::string>& outcome, const Expected& expected) {
  if (!expected.error.empty()) {
    // The message is built only if the assertion fails, that is when outcome holds a value; the
    // inner test covers a result without an offer.
    ASSERT_FALSE(outcome) << "offered " << (outcome && *outcome ? (*outcome)->version : std::string("nothing"));
    EXPECT_EQ(outcome.error(), expected.error);
    return;
  }
  ASSERT_TRUE(outcome) << outcome.error();
  if (expected.version.empty()) {
    EXPECT_FALSE(*outcome) << "offered " << (*outcome)->version;
    return;
  }
  ASSERT_TRUE(*outcome);
  EXPECT_EQ((*outcome)->version, expected.version);
  // A case that leaves the URL empty does not compare it.
  if (!expected.download_url.empty()) {
    EXPECT_EQ((*outcome)->download_url, expected.download_url);
  }
}

// The running version is 0.1.0 throughout. Leading v's are dropped before comparing, and the offer
// carries the version without them. The same version is no update even with downgrades allowed,
// and 0.1.0-beta.1 ranks below 0.1.0 because a pre-release precedes its release.
TEST_F(UpdateCheckServer, DecidesOnTheManifestsVersion) {
  struct Case {
    std::string version;
    bool allow_downgrades;
    Expected expected;
  };
  const Case cases[] = {
      {"v0.2.0", false, {.version = "0.2.0"}},
      {"vv0.2.0-rc.1+b.7", false, {.version = "0.2.0-rc.1+b.7"}},
      {"0.1.0", false, {}},
      {"0.1.0", true, {}},
      {"0.0.9", false, {}},
      {"0.0.9", true, {.version = "0.0.9"}},
      {"0.1.0-beta.1", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + (c.allow_downgrades ? " with downgrades" : ""));
    local_->route("/latest.json", {200, manifest(c.version)});
    expect_outcome(check({local_->url("/latest.json")}, {{"allowDowngrades", c.allow_downgrades}}), c.expected);
  }
}

TEST_F(UpdateCheckServer, TriesEndpointsInOrderAndReportsTheLastFailure) {
  // Kept in a variable because the expected error quotes this exact URL.
  const std::string dead = unreachable();
  const std::string dead_failure = "error sending request for url (" + dead + ")";
  // Valid JSON, but not a usable manifest. Such an answer lets the check go on to the next
  // endpoint, whereas the text of /html, which is no JSON at all, ends it.
  const std::string bad_manifest = R"({"name":"0.3.0"})";
  const std::string bad_manifest_failure = "the `url` field was not set on the updater response";
  const std::map<std::string, Route> routes{
      {"/good", {200, manifest("0.2.0", {{"url", "https://dl.test/good.tar.gz"}})}},
      {"/other", {200, manifest("0.5.0", {{"url", "https://dl.test/other.tar.gz"}})}},
      {"/no-content", {204, ""}},
      {"/unreadable", {200, bad_manifest}},
      {"/html", {200, "<html>not json</html>"}},
      {"/error", {500, "{}"}},
  };
  for (const auto& [path, route] : routes) local_->route(path, route);
  const auto at = [](const char* path) { return local_->url(path); };
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    Expected expected;
  };
  // Transport failures and unreadable manifests are remembered, the later replacing the earlier. A
  // 404 or 500 replaces nothing: dead then /missing still reports dead, and /unreadable then
  // /error still reports the manifest. Only when there is nothing remembered does the general text
  // appear. A 204 means no update and ends the check, even after a failure.
  const Case cases[] = {
      {"first success wins", {at("/good"), at("/other")}, {.version = "0.2.0", .download_url = "https://dl.test/good.tar.gz"}},
      {"204 ends the check", {at("/no-content"), at("/good")}, {}},
      {"204 after a failure", {dead, at("/no-content")}, {}},
      {"transport failure, then 404", {dead, at("/missing")}, {.error = dead_failure}},
      {"404, then transport failure", {at("/missing"), dead}, {.error = dead_failure}},
      {"unreadable, then valid", {at("/unreadable"), at("/other")}, {.version = "0.5.0", .download_url = "https://dl.test/other.tar.gz"}},
      {"transport failure, then valid", {dead, at("/good")}, {.version = "0.2.0"}},
      {"unreadable, then 500", {at("/unreadable"), at("/error")}, {.error = bad_manifest_failure}},
      {"transport failure, then unreadable", {dead, at("/unreadable")}, {.error = bad_manifest_failure}},
      {"unreadable, then transport failure", {at("/unreadable"), dead}, {.error = dead_failure}},
      {"only non-success", {at("/missing"), at("/error")}, {.error = "Could not fetch a valid release JSON from the remote"}},
      {"not JSON ends the check", {at("/html"), at("/good")}, {.error = "error decoding response body"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(check(c.endpoints), c.expected);
  }
}

// The expected keys are those of an x86_64 Linux machine with the "app" bundle type, so these
// cases hold only for such a build.
TEST_F(UpdateCheckServer, ChoosesThisMachinesEntry) {
  struct Case {
    const char* name;
    std::string body;
    // Without a value the check tries its own two keys in order; with one it looks up that key
    // alone and does not fall back, even if linux-x86_64 is there.
    std::optional<std::string> target;
    Expected expected;
    // Raised to 0.3.0 in the last case: 0.2.0 is then nothing newer, and the missing entry for
    // this machine is no error.
    std::string current = "0.1.0";
  };
  // The list in the text is in the order of trying, the key with the bundle type first.
  const std::string fallback_failure =
      R"(None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were found in the response `platforms` object)";
  // Where platforms is present, the url and signature at the top level are ignored; where it is
  // absent they are used, whatever the target. February 2024 has 29 days, so the 30th is refused
  // rather than moved into March.
  const Case cases[] = {
      {"bundle key first", platform_manifest({"linux-x86_64", "linux-x86_64-app"}), {},
       {.version = "0.2.0", .download_url = "https://dl.test/linux-x86_64-app.tar.gz"}},
      {"plain key", platform_manifest({"linux-x86_64"}), {},
       {.version = "0.2.0", .download_url = "https://dl.test/linux-x86_64.tar.gz"}},
      {"no entry for this machine", platform_manifest({"linux-aarch64", "darwin-x86_64"}), {}, {.error = fallback_failure}},
      {"target picks its key only", platform_manifest({"linux-x86_64", "custom"}), "custom",
       {.version = "0.2.0", .download_url = "https://dl.test/custom.tar.gz"}},
      {"target without entry", platform_manifest({"linux-x86_64"}), "custom",
       {.error = "the platform `custom` was not found in the response `platforms` object"}},
      {"static form ignores the top-level pair",
       R"({"version":"0.2.0","url":"https://dl.test/top.tar.gz","signature":"top",
           "platforms":{"linux-x86_64":{"url":"https://dl.test/entry.tar.gz","signature":"entry"}}})",
       {}, {.version = "0.2.0", .download_url = "https://dl.test/entry.tar.gz"}},
      {"dynamic form", manifest("0.2.0"), "custom", {.version = "0.2.0", .download_url = "https://dl.test/kalvoren.tar.gz"}},
      {"dynamic form without signature", R"({"version":"0.2.0","url":"https://dl.test/x"})", {},
       {.error = "the `signature` field was not set on the updater response"}},
      {"impossible date", manifest("0.2.0", {{"pub_date", "2024-02-30T00:00:00Z"}}), {},
       {.error = "invalid value for `pub_date`: day is out of range for the month"}},
      {"no entry needed without an update", platform_manifest({"linux-aarch64"}), {}, {}, "0.3.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    local_->route("/latest.json", {200, c.body});
    expect_outcome(check({local_->url("/latest.json")}, {}, {.target = c.target}, c.current), c.expected);
  }
}

TEST_F(UpdateCheckServer, OfferCarriesWhatTheDownloadNeeds) {
  // The input differs on purpose from what is offered: the version has a v, the seconds end in
  // .120, and zeta is a key the update does not use. The offer has 0.2.0 and .12 with the +01:00
  // offset kept, while rawJson keeps the manifest as it was sent.
  const std::string body =
      R"({"version":"v0.2.0","notes":"Faster charts","pub_date":"2024-01-02T03:04:05.120+01:00","zeta":[1,2],)"
      R"("platforms":{"linux-x86_64":{"url":"https://dl.test/k.tar.gz","signature":"c2ln"}}})";
  local_->route("/latest.json", {200, body});
  // The header and the flag have no bearing on the decision here; the test wants them handed on in
  // the offer.
  const auto offered = check({local_->url("/latest.json")}, {{"dangerousAcceptInvalidHostnames", true}},
                             {.headers = {{"Authorization", "Bearer t"}}});
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(*offered);
  const UpdateOffer& offer = **offered;
  EXPECT_EQ(offer.current_version, "0.1.0");
  EXPECT_EQ(offer.version, "0.2.0");
  EXPECT_EQ(offer.date_text, "2024-01-02T03:04:05.12+01:00");
  EXPECT_EQ(offer.download_url, "https://dl.test/k.tar.gz");
  EXPECT_EQ(offer.signature, "c2ln");
  EXPECT_EQ(offer.headers, (std::vector<Header>{{"Authorization", "Bearer t"}}));
  EXPECT_FALSE(offer.proxy);
  EXPECT_TRUE(offer.settings.dangerous_accept_invalid_hostnames);
  EXPECT_EQ(offer.bundle_path, "/opt/Kalvoren.app");
  // Compares text, not values, so the order of the keys is fixed too. The 3 passed in comes out as
  // rid.
  EXPECT_EQ(check_result_json(3, offer).dump(),
            R"({"rid":3,"currentVersion":"0.1.0","version":"0.2.0","date":"2024-01-02T03:04:05.12+01:00",)"
            R"("body":"Faster charts","rawJson":)" + Json::parse(body).dump() + "}");

  // A zero offset is written as Z, and whole seconds get no fraction.
  local_->route("/latest.json", {200, manifest("0.2.0", {{"pub_date", "2024-01-02T03:04:05+00:00"}})});
  const auto utc = check({local_->url("/latest.json")});
  ASSERT_TRUE(utc && *utc);
  EXPECT_EQ((*utc)->date_text, "2024-01-02T03:04:05Z");
}

// Looks at what reached the server rather than at the offer. The first part checks the request
// target after filling in, the second the headers.
TEST_F(UpdateCheckServer, FillsPlaceholdersAndSendsHeaders) {
  struct Case {
    std::string endpoint_path;
    CheckArguments arguments;
    std::string version;
    std::string requested;
  };
  // Placeholders count with their braces plain or percent-encoded, in the path and in the query,
  // and more than once. A target argument takes the place of linux. The + of a build version is
  // sent as %2B, since a bare + in a query can be read as a space.
  const Case cases[] = {
      {"/{{current_version}}/latest.json?v={{current_version}}", {}, "0.1.0", "/0.1.0/latest.json?v=0.1.0"},
      {"/%7B%7Bcurrent_version%7D%7D/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D",
       {}, "0.1.0", "/0.1.0/linux/x86_64/app"},
      {"/u/{{target}}/{{arch}}?b={{bundle_type}}&t={{target}}", {.target = "custom"}, "0.1.0",
       "/u/custom/x86_64?b=app&t=custom"},
      {"/{{current_version}}?v={{current_version}}", {}, "1.0.0+build.5", "/1.0.0%2Bbuild.5?v=1.0.0%2Bbuild.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint_path);
    // Empties the recorded requests, so that exactly one belongs to this round.
    local_->reset();
    local_->route("/latest.json", {200, manifest("0.1.0")});
    const auto outcome = check({local_->url(c.endpoint_path)}, {}, c.arguments, c.version);
    const auto seen = local_->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, c.requested);
    // The server answers 404 to these paths: no release, and no transport failure either.
    expect_outcome(outcome, {.error = "Could not fetch a valid release JSON from the remote"});
  }

  // Collects all values of a name, so a header sent twice fails the comparison with a list of one.
  // Names match without regard to case, which is how "accept" is found as "Accept".
  const auto header = [](const SeenRequest& r, const char* name) {
    std::vector<std::string> values;
    for (auto [it, end] = r.headers.equal_range(name); it != end; ++it) values.push_back(it->second);
    return values;
  };
  local_->reset();
  local_->route("/latest.json", {200, manifest("0.1.0")});
  // The manifest has the running version, so there is no update; that is still a successful
  // outcome, and the assertion holds.
  ASSERT_TRUE(check({local_->url("/latest.json")}, {}, {.headers = {{"X-Channel", "beta"}}}));
  ASSERT_TRUE(check({local_->url("/latest.json")}, {}, {.headers = {{"accept", "application/vnd.kalvoren+json"}}}));
  const auto seen = local_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(header(seen[0], "Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(header(seen[0], "User-Agent"), std::vector<std::string>{"kalvoren-updater/" + std::string(build::kVersion)});
  EXPECT_EQ(header(seen[0], "X-Channel"), std::vector<std::string>{"beta"});
  // A list of one value: the caller's lower-case accept replaces the default instead of joining
  // it.
  EXPECT_EQ(header(seen[1], "Accept"), std::vector<std::string>{"application/vnd.kalvoren+json"});
}

// /redirect/10 needs ten redirects to reach /redirect/0, which serves the manifest. From
// /redirect/11 the tenth redirect leads to /redirect/1, whose answer is the eleventh; the error
// names the URL that gave it.
TEST_F(UpdateCheckServer, FollowsTenRedirectsAndRefusesTheEleventh) {
  local_->route("/manifest", {200, manifest("0.2.0")});
  expect_outcome(check({local_->url("/redirect/10")}), {.version = "0.2.0"});
  expect_outcome(check({local_->url("/redirect/11")}),
                 {.error = "error following redirect for url (" + local_->url("/redirect/1") + ")"});
}

TEST_F(UpdateCheckServer, TimeLimitEndsASlowRequest) {
  // The answer takes 1500 ms: far beyond the first limit of 100, far within the second of 60,000,
  // so a slow machine does not change either result.
  local_->route("/slow", {200, manifest("0.2.0"), 1500});
  expect_outcome(check({local_->url("/slow")}, {}, {.timeout = 100}),
                 {.error = "error sending request for url (" + local_->url("/slow") + ")"});
  expect_outcome(check({local_->url("/slow")}, {}, {.timeout = 60'000}), {.version = "0.2.0"});
}

TEST_F(UpdateCheckServer, AStopRequestEndsTheTransferUnderWay) {
  // The second endpoint is not tried: a stopped check ends at once.
  local_->route("/slow", {200, manifest("0.2.0"), 5000});
  // Newer than the running version, so trying this endpoint after the stop would show up as an
  // offer.
  local_->route("/manifest", {200, manifest("0.3.0")});
  std::stop_source stop;
  // The stop comes 200 ms into a delay of 5000 ms, while the request waits for its answer.
  // Declared after the stop source, the thread is joined before the source is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  expect_outcome(check({local_->url("/slow"), local_->url("/manifest")}, {}, {}, "0.1.0", stop.get_token()),
                 {.error = std::string(kRequestStopped)});
  // The server has seen the slow request and no second one.
  EXPECT_EQ(local_->seen().size(), 1u);
}

TEST_F(UpdateCheckServer, OutsizedOrDeeplyNestedBodiesAreNotDecoded) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The deep part is spliced in as text: the opening brace becomes {"more":[[...]],. The body
  // remains well-formed JSON with a valid version and download, so only its depth of 100,000 can
  // be the reason for refusing it.
  local_->route("/deep", {200, manifest("0.2.0", {{"extra", Json::parse(std::string(100, '[') + std::string(100, ']'))}})
                                   .replace(0, 1, "{\"more\":" + deep + ",")});
  // The notes alone fill the limit, and the other fields push the body over it. The next route
  // leaves 200 bytes for the other fields, which need fewer than 100, and so stays just below.
  local_->route("/huge", {200, manifest("0.2.0", {{"notes", std::string(kMaxManifestBytes, 'n')}})});
  local_->route("/fits", {200, manifest("0.2.0", {{"notes", std::string(kMaxManifestBytes - 200, 'n')}})});
  for (const char* path : {"/deep", "/huge"})
    expect_outcome(check({local_->url(path)}), {.error = "error decoding response body"});
  expect_outcome(check({local_->url("/fits")}), {.version = "0.2.0"});
}

// The two bad certificates fail for different reasons, which keeps the flags apart. Accepting
// invalid host names helps the foreign one but not the untrusted one; accepting invalid
// certificates helps both, so it covers the name as well. One case uses the hyphenated spelling of
// a flag.
TEST_F(UpdateCheckServer, CertificateChecksAndTheirDangerousFlags) {
  struct Case {
    TestServer* server;
    Json flags;
    bool accepted;
  };
  const Case cases[] = {
      {local_, Json::object(), true},
      {foreign_, Json::object(), false},
      {foreign_, {{"dangerousAcceptInvalidHostnames", true}}, true},
      {foreign_, {{"dangerous-accept-invalid-certs", true}}, true},
      {untrusted_, Json::object(), false},
      {untrusted_, {{"dangerousAcceptInvalidHostnames", true}}, false},
      {untrusted_, {{"dangerousAcceptInvalidCerts", true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server->url("/") + " " + c.flags.dump());
    c.server->route("/latest.json", {200, manifest("0.2.0")});
    const std::string url = c.server->url("/latest.json");
    expect_outcome(check({url}, c.flags),
                   c.accepted ? Expected{.version = "0.2.0"} : Expected{.error = "error sending request for url (" + url + ")"});
  }
}

TEST_F(UpdateCheckServer, PlainHttpOnlyWithTheInsecureFlag) {
  // The route would offer an update, but without the flag the endpoint is refused while the
  // settings are read, as the "settings: " prefix shows.
  plain_->route("/latest.json", {200, manifest("0.2.0")});
  expect_outcome(check({plain_->url("/latest.json")}),
                 {.error = "settings: The configured updater endpoint must use a secure protocol like `https`."});
  expect_outcome(check({plain_->url("/latest.json")}, {{"dangerousInsecureTransportProtocol", true}}),
                 {.version = "0.2.0"});
}

TEST_F(UpdateCheckServer, GoesThroughTheProxyGivenOrTheEnvironments) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.running()) << "tinyproxy did not start (" << KALVOREN_TINYPROXY_COMMAND << ")";
  local_->route("/latest.json", {200, manifest("0.2.0")});
  // HTTPS passes a proxy through a CONNECT tunnel, so this text in the proxy's log proves the
  // route taken; the offer alone would look the same over a direct connection.
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(local_->port());

  const auto through_argument = check({local_->url("/latest.json")}, {}, {.proxy = proxy.url()});
  expect_outcome(through_argument, {.version = "0.2.0"});
  // Needed although expect_outcome has checked already: its failure would not stop this test
  // before the dereference below.
  ASSERT_TRUE(through_argument && *through_argument);
  // The proxy's URL is kept in normalised form, with the slash of an empty path added.
  EXPECT_EQ((*through_argument)->proxy->text, proxy.url() + "/");
  EXPECT_NE(proxy.log().find(tunnel), std::string::npos) << proxy.log();

  // A proxy that does not answer is a transport failure of the endpoint.
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_port());
  // The server itself would answer, so the failure also shows that the check does not fall back to
  // a direct connection.
  expect_outcome(check({local_->url("/latest.json")}, {}, {.proxy = closed}),
                 {.error = "error sending request for url (" + local_->url("/latest.json") + ")"});

  // Without the argument, the environment's proxy settings apply.
  const auto tunnels_before = proxy.log().size();
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  // The variable is set only around this check, as the other tests rely on an environment without
  // a proxy.
  const auto through_environment = check({local_->url("/latest.json")});
  ::unsetenv("https_proxy");
  expect_outcome(through_environment, {.version = "0.2.0"});
  // Searches from the log's earlier length on, so the tunnel of the first check cannot count for
  // this one.
  EXPECT_NE(proxy.log().find(tunnel, tunnels_before), std::string::npos) << proxy.log();
}

// The two ends of a rollout need no machine identity: at 0 % no one is offered the release, at
// 100 % everyone, and so once a schedule has run its course.
TEST_F(UpdateCheckServer, RolloutOffersToNoOneAtZeroAndToEveryoneAtHundred) {
  struct Case {
    const char* name;
    Json rollout;
    Expected expected;
    std::string current = "0.1.0";
  };
  // Zero wins over a schedule, whether its start is past or far ahead. One percent from 2020 over
  // 7 days has long grown to everyone. A null rollout counts as absent, and days without a start
  // is an error even at 100 percent.
  const Case cases[] = {
      {"halted", {{"percent", 0}}, {}},
      {"everyone", {{"percent", 100}}, {.version = "0.2.0"}},
      {"halted before a start far ahead", {{"percent", 0}, {"start", "2999-01-01T00:00:00Z"}, {"days", 7}}, {}},
      {"a schedule that has run its course",
       {{"percent", 1}, {"start", "2020-01-01T00:00:00Z"}, {"days", 7}},
       {.version = "0.2.0"}},
      {"halted in spite of its schedule", {{"percent", 0}, {"start", "2020-01-01T00:00:00Z"}, {"days", 7}}, {}},
      {"null is no rollout", nullptr, {.version = "0.2.0"}},
      {"nothing newer, whatever the share", {{"percent", 100}}, {}, "0.2.0"},
      {"malformed", {{"percent", 100}, {"days", 7}}, {.error = "missing field `rollout.start`"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    local_->route("/latest.json", {200, manifest("0.2.0", {{"rollout", c.rollout}})});
    expect_outcome(check({local_->url("/latest.json")}, {}, {}, c.current), c.expected);
  }
}

// What the publisher's tool writes with a stage is what the check reads.
TEST_F(UpdateCheckServer, ReadsTheReleaseToolsStage) {
  TempDir dir;
  const auto at = [&](const std::string& name) { return (dir.path() / name).string(); };
  const std::string root = KALVOREN_SOURCE_DIR;
  // source is a bash builtin that a plain sh may lack, hence the inner bash. A script that fails
  // makes run() throw, which ends the test here.
  run("bash -c 'source \"" + root + "/tests/scripts/fake_bundle.sh\" && make_fake_bundle \"" + at("Kalvoren.app") +
      "\" 0.2.0'");
  // The key is made without a password, to match the --no-password given to the release script
  // below.
  minisign({"-G", "-W", "-p", at("release.pub"), "-s", at("release.key")});
  // Each call writes to a folder of its own and returns its manifest. stage is appended unquoted,
  // so it can hold several options.
  const auto release = [&](const std::string& out, const std::string& stage) {
    run("\"" + root + "/tools/make_release.sh\" --bundle \"" + at("Kalvoren.app") +
        "\" --version 0.2.0 --secret-key \"" + at("release.key") +
        "\" --no-password --base-url https://updates.example.test/0.2.0 --out \"" + at(out) + "\" " + stage);
    return read_file(at(out) + "/latest.json");
  };
  const std::string halted = release("halted", "--rollout-percent 0");
  // Three days from a start in January 2020 are long over, so the 5 percent stage now reaches
  // everyone and needs no machine identity.
  const std::string done = release("done", "--rollout-percent 5 --rollout-start 2020-01-06T09:00:00Z --rollout-days 3");

  local_->route("/latest.json", {200, halted});
  expect_outcome(check({local_->url("/latest.json")}), {});
  local_->route("/latest.json", {200, done});
  const auto offered = check({local_->url("/latest.json")});
  expect_outcome(offered,
                 {.version = "0.2.0", .download_url = "https://updates.example.test/0.2.0/Kalvoren.app.tar.gz"});
  ASSERT_TRUE(offered && *offered);
  // The manifest kept with the offer still has the stage as the script wrote it, key order
  // included, not the share worked out from it.
  EXPECT_EQ((*offered)->raw_manifest["rollout"].dump(), R"({"percent":5,"start":"2020-01-06T09:00:00Z","days":3})");
}

}  // namespace
}  // namespace kalvoren::update
