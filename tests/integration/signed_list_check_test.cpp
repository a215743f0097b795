// The check of a signed release list, through the real check against an HTTPS server on loopback,
// with lists and signatures made by the minisign tool during the run, a clock of the test's own and
// the remembered signing time in a folder of the test's own.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "base/package_info.h"
#include "integration/support.h"
#include "update/check/update_check.h"
#include "update/verify/base64.h"

namespace kalvoren::update {
namespace {

namespace fs = std::filesystem;
using namespace kalvoren::test;

// Generates keys, signs release lists with chosen trusted comments, serves them over HTTPS and
// compares the updater's offer or refusal with the expected one. A test usually builds bytes with
// list(), signs them with sign(), publishes both with serve() and then calls check(). Server and
// keys are shared by the suite, while the remembered signing time belongs to one test and carries
// over between its checks. Times are counted from this fixed instant, 2027-01-15T08:00:00Z, so
// limits can be tested to the second.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 86'400;
const std::string kNotes = "Faster charts\nand <b>tables</b>";

// The defaults form a comment that is accepted at kNow: signed a minute earlier and valid for 30
// days. A case overrides just the field it is about, so a refusal can be traced to that field.
struct Comment {
  std::int64_t timestamp = kNow - 60;
  std::string type = "type:release-list";
  std::string product = std::string(base::kIdentifier);
  std::string version = "0.2.0";
  std::int64_t expires = kNow + 30 * kDay;

  // Fields are separated by tabs in a fixed order, each as name:value; type already carries its
  // own "type:" prefix.
  std::string text() const {
    return "timestamp:" + std::to_string(timestamp) + "\t" + type + "\tproduct:" + product + "\tversion:" + version +
           "\texpires:" + std::to_string(expires);
  }
};

// Equal arguments give equal bytes, which matters because the signature covers the text and not
// the parsed JSON. A null rollout leaves the member out altogether.
std::string list(const std::string& version = "0.2.0", Json rollout = nullptr) {
  Json m = {{"version", version},
            {"notes", kNotes},
            {"pub_date", "2027-01-15T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", "https://dl.test/k.tar.gz"}, {"signature", "c2ln"}}}}}};
  if (!rollout.is_null()) m["rollout"] = rollout;
  return m.dump(2) + "\n";
}

class SignedListCheck : public ::testing::Test {
 protected:
  // The keys are made without a password (-W), so that signing later does not stop to ask for one.
  // "release" is the key the settings name; "other" is an equally valid key that they do not.
  static void SetUpTestSuite() {
    pki_ = new Pki;
    trust_only(*pki_);
    server_ = new TestServer(std::make_unique<httplib::SSLServer>(pki_->local_cert.c_str(), pki_->local_key.c_str()),
                             "https");
    keys_ = new TempDir;
    for (const char* name : {"release", "other"})
      minisign({"-G", "-W", "-p", at(std::string(name) + ".pub"), "-s", at(std::string(name) + ".key")});
  }
  // The server goes first, as it was set up with certificate and key files from pki_.
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
    delete pki_;
  }
  void SetUp() override { server_->reset(); }

  static std::string at(const std::string& name) { return (keys_->path() / name).string(); }

  // The signature file of `bytes` by the key `key` with the trusted comment `comment`.
  static std::string sign(const std::string& bytes, const std::string& comment, const std::string& key = "release") {
    // Every call reuses the same two file names, so the result is returned as text and earlier
    // signatures stay usable after later calls.
    write_file(at("list"), bytes);
    // With the old signature gone, a signing run that produces nothing cannot pass off the
    // previous one as its result.
    fs::remove(at("list.minisig"));
    minisign({"-S", "-s", at(key + ".key"), "-m", at("list"), "-x", at("list.minisig"), "-t", comment});
    return read_file(at("list.minisig"));
  }

  // Serves the list at /latest.json and, unless none, its signature beside it.
  static void serve(const std::string& bytes, const std::optional<std::string>& signature) {
    server_->reset();
    server_->route("/latest.json", {200, bytes});
    if (signature) server_->route("/latest.json.minisig", {200, *signature, 0, "application/octet-stream"});
  }

  // Runs one check as version 0.1.0, with the clock and the memory file passed in through
  // current.list. The public key is that of "release" whichever key signed the list. A settings
  // error gets its own prefix, so it cannot be mistaken for one of the expected refusals.
  std::expected<CheckOutcome, std::string> check(bool require_signed = true, std::int64_t now = kNow,
                                                 const std::string& path = "/latest.json") {
    const Json settings{{"pubkey", base64_file(at("release.pub"))},
                        {"endpoints", {server_->url(path)}},
                        {"requireSignedManifest", require_signed}};
    const auto read = read_updater_settings(settings.dump());
    if (!read) return std::unexpected("settings: " + read.error());
    CurrentRelease current{*parse_semver("0.1.0"), "/opt/Kalvoren.app/Contents/MacOS/kalvoren"};
    current.list = {.memory_file = memory_file(), .now = now};
    return check_for_update(*read, {}, current);
  }

  // Encodes the whole key file, its comment line included, and not just the key line.
  static std::string base64_file(const std::string& path) {
    const std::string text = read_file(path);
    return encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }

  // memory_ is not static, so each test starts with nothing remembered. The "kalvoren" folder is
  // not created here; the check has to cope with its absence.
  fs::path memory_file() const { return memory_.path() / "kalvoren" / "release-list-seen"; }

  static inline Pki* pki_ = nullptr;
  static inline TestServer* server_ = nullptr;
  static inline TempDir* keys_ = nullptr;
  TempDir memory_;
};

// The outcome has two levels: the outer one holds an error if the check failed, the inner one is
// empty if there is no update. Both must be filled for an offer.
void expect_offer(const std::expected<CheckOutcome, std::string>& outcome, const std::string& version = "0.2.0") {
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(*outcome) << "no offer";
  EXPECT_EQ((*outcome)->version, version);
}

// Compares the complete message, so a list refused for a different reason than the intended one
// still fails the test.
void expect_refusal(const std::expected<CheckOutcome, std::string>& outcome, const std::string& text) {
  ASSERT_FALSE(outcome) << "offered " << (*outcome ? (*outcome)->version : std::string("nothing"));
  EXPECT_EQ(outcome.error(), text);
}

TEST_F(SignedListCheck, OffersOnlyWhatThePublisherSigned) {
  const std::string good = list();
  // A comment in the form used for an archive: it has a time and a version but no release-list
  // type.
  const std::string archive_comment =
      "timestamp:" + std::to_string(kNow - 60) + "\tfile:Kalvoren.app.tar.gz\tversion:0.2.0";
  std::string notes_changed = good;
  // Turns "Faster" into "faster": the length stays the same and the JSON stays valid, so the
  // signature is what gives the change away.
  notes_changed.replace(notes_changed.find("Faster"), 1, "f");
  struct Case {
    const char* name;
    std::string served;                       // the list's bytes as served
    // Kept apart from served so that a case can sign one text and serve another, as happens when a
    // list is changed after signing.
    std::optional<std::string> signed_bytes;  // what was signed (none: no signature served)
    std::string comment = Comment{}.text();
    std::string key = "release";
    std::string refusal = {};                   // empty: offered
    std::optional<std::string> signature = {};  // served in place of a real one
  };
  const std::string altered = "the release list does not match its signature";
  // Both time limits are tried on either side. An expiry at kNow is still accepted and one at kNow
  // - 1 is refused; a signing time of kNow + 300 is accepted and one of kNow + 301 is refused.
  const Case cases[] = {
      {.name = "signed", .served = good, .signed_bytes = good},
      {.name = "no signature (404)",
       .served = good,
       .signed_bytes = std::nullopt,
       .refusal = "the release list has no signature"},
      {.name = "another key",
       .served = good,
       .signed_bytes = good,
       .key = "other",
       .refusal = "the release list is signed with another key"},
      {.name = "one byte of the notes changed", .served = notes_changed, .signed_bytes = good, .refusal = altered},
      {.name = "the rollout changed",
       .served = list("0.2.0", {{"percent", 100}}),
       .signed_bytes = list("0.2.0", {{"percent", 0}}),
       .refusal = altered},
      {.name = "an archive's signature of the same key",
       .served = good,
       .signed_bytes = good,
       .comment = archive_comment,
       .refusal = "the signature served with the release list is not a release list's"},
      {.name = "another version in the comment",
       .served = good,
       .signed_bytes = good,
       .comment = Comment{.version = "0.3.0"}.text(),
       .refusal = "the release list is signed for version 0.3.0 but offers version 0.2.0"},
      {.name = "\"v\" in the comment",
       .served = good,
       .signed_bytes = good,
       .comment = Comment{.version = "v0.2.0"}.text()},
      {.name = "another product",
       .served = good,
       .signed_bytes = good,
       .comment = Comment{.product = "com.other.app"}.text(),
       .refusal = "the release list is signed for another product"},
      {.name = "a malformed comment",
       .served = good,
       .signed_bytes = good,
       .comment = Comment{}.text() + "\trollout:0",
       .refusal = "the release list's signature has a malformed trusted comment"},
      {.name = "expired by one second",
       .served = good,
       .signed_bytes = good,
       .comment = Comment{.expires = kNow - 1}.text(),
       .refusal = "the release list expired at 2027-01-15T07:59:59Z"},
      {.name = "expiring this second",
       .served = good,
       .signed_bytes = good,
       .comment = Comment{.expires = kNow}.text()},
      {.name = "signed in the future",
       .served = good,
       .signed_bytes = good,
       .comment = Comment{.timestamp = kNow + 301}.text(),
       .refusal = "the release list is not valid yet: it was signed at 2027-01-15T08:05:01Z, later than this "
                  "computer's clock allows"},
      {.name = "signed a little ahead of the clock",
       .served = good,
       .signed_bytes = good,
       .comment = Comment{.timestamp = kNow + 300}.text()},
      {.name = "not a signature",
       .served = good,
       .signed_bytes = good,
       .refusal = "the release list's signature cannot be read",
       .signature = "not a signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> signature = c.signature;
    // A literal signature wins over a made one. With neither that nor signed_bytes the optional
    // stays empty, and serve() publishes the list alone.
    if (!signature && c.signed_bytes) signature = sign(*c.signed_bytes, c.comment, c.key);
    serve(c.served, signature);
    // Otherwise the file left by an accepted case would break the next refusal's test that nothing
    // was remembered, and its time could decide a later case.
    fs::remove(memory_file());
    const auto outcome = check();
    if (!c.refusal.empty()) {
      expect_refusal(outcome, c.refusal);
      EXPECT_FALSE(fs::exists(memory_file())) << "a refused list is not remembered";
      continue;
    }
    expect_offer(outcome);
    EXPECT_EQ((*outcome)->body, kNotes);
    // The offer carries the manifest as it was served, compared as parsed JSON so that spacing
    // plays no part.
    EXPECT_EQ((*outcome)->raw_manifest, Json::parse(c.served));
    EXPECT_TRUE(fs::exists(memory_file()));
  }
}

TEST_F(SignedListCheck, AnOlderListAfterANewerOneIsRefused) {
  // The same list signed twice, a day apart: a publisher's renewal.
  const std::string served = list();
  // Both signatures cover identical bytes and differ in the signed time alone, so only the
  // remembered time can tell them apart.
  const std::string older_signature = sign(served, Comment{.timestamp = kNow - 2 * kDay}.text());
  const std::string newer_signature = sign(served, Comment{.timestamp = kNow - kDay}.text());
  struct Step {
    const char* name;
    // Refers to the two strings above, which outlive the steps.
    const std::string& signature;
    std::int64_t now;
    std::string refusal = {};
  };
  // The order matters, because each step meets the memory left by the one before. In the last two
  // the clock reads 200 seconds before the newer signing time, which is within the 300 seconds
  // allowed, so the newer list still passes while the older one is refused by the memory.
  const Step steps[] = {
      {"the older one, first seen", older_signature, kNow},
      {"the newer one", newer_signature, kNow},
      {"the older one again", older_signature, kNow, "the release list is older than one already seen"},
      {"the newer one again", newer_signature, kNow},
      // A clock set back by hours changes nothing: times are compared with the remembered time.
      {"the newer one with the clock set back", newer_signature, kNow - kDay - 200},
      {"the older one with the clock set back", older_signature, kNow - kDay - 200,
       "the release list is older than one already seen"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    serve(served, s.signature);
    const auto outcome = check(true, s.now);
    if (s.refusal.empty())
      expect_offer(outcome);
    else
      expect_refusal(outcome, s.refusal);
    // The address comparison picks out the first step, after which the older time is stored. From
    // the second step on the newer time must remain, also after a refusal and with the clock set
    // back.
    EXPECT_EQ(read_file(memory_file()), std::to_string(&s == steps ? kNow - 2 * kDay : kNow - kDay) + "\n");
  }
}

TEST_F(SignedListCheck, AMissingUnreadableOrDamagedMemoryIsNoMemory) {
  const std::string good = list();
  serve(good, sign(good, Comment{}.text()));
  // The default signing time, kNow - 60, gives 1799999940 and a newline.
  const std::string remembered = std::to_string(Comment{}.timestamp) + "\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    bool rewritten;  // the accepted list's time is there afterwards
  };
  // Wraps a preparation so that the folder exists before it runs. The function is captured by
  // value because the returned lambda outlives this call's parameter.
  const auto in_folder = [](std::function<void(const fs::path&)> make) {
    return [make](const fs::path& file) {
      fs::create_directories(file.parent_path());
      make(file);
    };
  };
  // The folder in the file's place has an entry inside, so it cannot simply be replaced by a file;
  // the offer must come anyway, with nothing stored. Reading through the link to /dev/zero would
  // never reach an end.
  const Case cases[] = {
      {"missing, with its folder", [](const fs::path&) {}, true},
      {"damaged", in_folder([](const fs::path& file) { write_file(file, "not a time at all"); }), true},
      {"a later time cut short", in_folder([](const fs::path& file) { write_file(file, "18999"); }), true},
      {"a folder in its place", in_folder([](const fs::path& file) { fs::create_directories(file / "x"); }), false},
      // Not followed: the link itself is replaced.
      {"a link in its place", in_folder([](const fs::path& file) { fs::create_symlink("/dev/zero", file); }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the folder as well, so the first case really starts without one and no case sees
    // what another left.
    fs::remove_all(memory_file().parent_path());
    c.prepare(memory_file());
    expect_offer(check());
    if (c.rewritten) {
      EXPECT_EQ(read_file(memory_file()), remembered);
    }
  }
  // A memory that cannot be kept at all (no folder can be made) does not stop the check either.
  fs::remove_all(memory_file().parent_path());
  // A regular file now has the folder's name, so creating the folder or anything below it fails.
  write_file(memory_file().parent_path(), "a file where the folder goes");
  expect_offer(check());
  fs::remove(memory_file().parent_path());
}

TEST_F(SignedListCheck, TheSignatureIsFetchedBesideTheListWithItsQuery) {
  const std::string good = list();
  serve(good, sign(good, Comment{}.text()));
  // The suffix goes on the path, ahead of the "?", and the query follows unchanged. Appended to
  // the whole address it would have become part of the value of v.
  expect_offer(check(true, kNow, "/latest.json?channel=beta&v=0.1.0"));
  const auto seen = server_->seen();
  // serve() reset the server just before, so these two are the requests of this one check: first
  // the list, then its signature.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/latest.json?channel=beta&v=0.1.0");
  EXPECT_EQ(seen[1].target, "/latest.json.minisig?channel=beta&v=0.1.0");
  ASSERT_TRUE(seen[0].headers.count("User-Agent") && seen[1].headers.count("User-Agent"));
  EXPECT_EQ(seen[1].headers.find("User-Agent")->second, seen[0].headers.find("User-Agent")->second);
}

TEST_F(SignedListCheck, WithoutTheSettingTheListIsTakenAsServed) {
  // Unsigned, and nothing asked for beside it.
  serve(list(), std::nullopt);
  expect_offer(check(false));
  // A single request shows that the signature was not even asked for, rather than asked for and
  // its absence ignored.
  EXPECT_EQ(server_->seen().size(), 1u);
  EXPECT_FALSE(fs::exists(memory_file()));
  // A 204 with no body means no update. Without the setting that is a successful check with an
  // empty offer, not an error.
  server_->route("/latest.json", {204, ""});
  const auto none = check(false);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // With the setting, "no update" unsigned is no answer: the next endpoint would be asked.
  expect_refusal(check(true), "the release list has no signature");
}

}  // namespace
}  // namespace kalvoren::update
