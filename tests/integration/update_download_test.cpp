// Downloading an offered update from an HTTPS server on loopback and verifying it against real
// minisign signatures: the progress events in order and in sum, the status texts, and good, bad
// and tampered archives.
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "integration/support.h"
#include "update/verify/base64.h"
#include "update/download/download.h"
#include "update/verify/update_verification.h"

namespace kalvoren::update {
namespace {

using namespace kalvoren::test;

// Keys and signatures travel as base64 of the whole minisign file text, comment lines included, so
// the base64 lines inside get encoded a second time.
std::string base64_of(std::string_view text) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A few megabytes, so that the body arrives in many pieces.
const std::string kArchive = [] {
  // The size is 3145728 + 123 = 3145851 bytes. The odd 123 bytes leave a short last piece whatever
  // power of two the transfer is cut into.
  std::string bytes(3 * 1024 * 1024 + 123, '\0');
  // The fixed seed gives the same bytes in each run, so a failure can be repeated. Only the keys
  // and signatures differ between runs.
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}();

// A key made for the run and the archive's signatures, as base64 texts.
struct Release {
  TempDir dir;
  std::string pubkey;
  std::map<std::string, std::string> signatures;

  // Makes two key pairs without passwords (-W), so that the tool never stops to ask for one. The
  // archive must be on disk before the first signing, because minisign reads it from there.
  Release() {
    const auto at = [&](const std::string& name) { return (dir.path() / name).string(); };
    minisign({"-G", "-W", "-p", at("ours.pub"), "-s", at("ours.key")});
    minisign({"-G", "-W", "-p", at("other.pub"), "-s", at("other.key")});
    pubkey = base64_of(read_file(at("ours.pub")));
    write_file(at("archive"), kArchive);
    // The name serves twice: as the signature file written by -x and as the key under which its
    // raw text is kept. The options are appended last and carry the trusted comment and, for the
    // old format, -l.
    const auto sign = [&](const std::string& name, const std::string& key, std::vector<std::string> options) {
      std::vector<std::string> arguments{"-S", "-s", at(key), "-m", at("archive"), "-x", at(name)};
      arguments.insert(arguments.end(), options.begin(), options.end());
      minisign(arguments);
      signatures[name] = read_file(at(name));
    };
    sign("prehashed", "ours.key", {"-t", "timestamp:1\tfile:Kalvoren.app.tar.gz\tversion:0.2.0"});
    sign("legacy", "ours.key", {"-l", "-t", "timestamp:1\tfile:Kalvoren.app.tar.gz\tversion:0.2.0"});
    sign("other_key", "other.key", {"-t", "timestamp:1\tversion:0.2.0"});
    sign("v_version", "ours.key", {"-t", "timestamp:1\tversion:v0.2.0"});
    sign("short_version", "ours.key", {"-t", "timestamp:1\tversion:0.2"});
    sign("no_version", "ours.key", {"-t", "timestamp:1\tfile:Kalvoren.app.tar.gz"});
  }
  // An unknown name throws from at() instead of giving an empty signature, so a mistyped case
  // can't pass for a verification failure.
  std::string signature(const std::string& name) const { return base64_of(signatures.at(name)); }
  std::string tampered_comment() const {
    std::string text = signatures.at("prehashed");
    // "version:0.2.0" is 13 characters long, and its replacement has the same length. Only the
    // trusted comment changes, so the archive's own signature still matches and just the global
    // signature, which also covers the comment, can expose the edit. Without that text, find gives
    // npos and replace throws.
    text.replace(text.find("version:0.2.0"), 13, "version:0.2.1");
    return base64_of(text);
  }
};

// The certificates, server and keys are costly to make, so they are static and shared by the tests
// of the suite. A test that changes the server's routes has to put them back.
class UpdateDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The certificates come first: the environment set next points to their CA, and the server is
    // built from their certificate and key. Both must be in place before a test starts a download.
    pki_ = new Pki;
    ::setenv("SSL_CERT_FILE", pki_->ca.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    // Proxy settings inherited from the machine could send the loopback requests elsewhere. Both
    // spellings are cleared because HTTP clients differ in which one they read.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    server_ = new TestServer(std::make_unique<httplib::SSLServer>(pki_->local_cert.c_str(), pki_->local_key.c_str()),
                             "https");
    release_ = new Release;
    add_routes();
  }
  static void add_routes() {
    std::string flipped = kArchive;
    // Flips one bit of the byte at 3145851 / 3 = 1048617. The length stays the same, so the
    // transfer looks normal and only the signature check can notice.
    flipped[flipped.size() / 3] ^= 0x10;
    const std::string binary = "application/octet-stream";
    server_->route("/archive", {200, kArchive, 0, binary});
    // The last field asks for a chunked body, so the client isn't told the length in advance.
    server_->route("/chunked", {200, kArchive, 0, binary, true});
    server_->route("/flipped", {200, flipped, 0, binary});
    server_->route("/empty", {200, "", 0, binary});
    server_->route("/missing", {404, "no such release", 0, "text/plain"});
    // 599 has no standard reason phrase, which brings out the fallback text for unknown codes.
    server_->route("/odd", {599, "", 0, "text/plain"});
  }
  static void TearDownTestSuite() {
    // The server goes before the certificates it was built from.
    delete server_;
    delete release_;
    delete pki_;
  }

  // Needs server_ and release_, so it works only once the suite is set up. The default version is
  // the one most of the signatures name, and a case overrides it to announce something else.
  static UpdateOffer offer(const std::string& path, const std::string& signature, const std::string& version = "0.2.0",
                           bool require_signed_version = false) {
    UpdateOffer o;
    o.version = version;
    o.download_url = server_->url(path);
    o.signature = signature;
    o.settings.pubkey = release_->pubkey;
    o.settings.require_signed_version = require_signed_version;
    return o;
  }

  struct Outcome {
    std::expected<DownloadedArchive, std::string> downloaded;
    std::vector<Json> events;
    std::optional<std::string> failure;  // of the download or the verification
  };

  static Outcome download_and_verify(const UpdateOffer& o, const DownloadOptions& options = {}) {
    // The download starts out as an error with empty text and is overwritten by the real result
    // below.
    Outcome outcome{std::unexpected(std::string()), {}, {}};
    ProgressReporter progress([&](const Json& event) { outcome.events.push_back(event); });
    // The reporter's callback appends to outcome.events during this call, so the events are kept
    // even when the download then fails.
    outcome.downloaded = download_archive(o, options, progress);
    if (!outcome.downloaded) {
      // A failed download skips verification. A failed verification leaves `downloaded` holding
      // its archive, so the byte counts can still be checked for a bad signature.
      outcome.failure = outcome.downloaded.error();
    } else if (auto verified = verify_update(o.settings.pubkey, o.signature, outcome.downloaded->bytes,
                                             &outcome.downloaded->digest, o.version, o.settings.require_signed_version);
               !verified) {
      outcome.failure = verified.error();
    }
    return outcome;
  }

  static inline Pki* pki_ = nullptr;
  static inline TestServer* server_ = nullptr;
  static inline Release* release_ = nullptr;
};

// The events' shapes in order: Started first (once), Progress, Finished last; the sum of the
// chunk lengths.
struct EventSummary {
  // Empty means that no Started event came. A Started event without a known length holds JSON
  // null, which is a different result.
  std::optional<Json> started;  // its contentLength
  std::uint64_t progress_sum = 0;
  std::size_t progress_events = 0;
  bool finished = false;
  bool in_order = true;
};

// in_order starts out true and each event can only clear it, so one misplaced event is enough. An
// empty list counts as in order, which the refused HTTP statuses rely on.
EventSummary summarise(const std::vector<Json>& events) {
  EventSummary s;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Json& e = events[i];
    const std::string name = e.at("event");
    if (name == "Started") {
      // The dumped text is compared, not just the fields, because that also fixes the order of the
      // keys: "event" before "data". A second Started fails on i == 0.
      s.in_order &= i == 0 && e.dump().starts_with(R"({"event":"Started","data":{"contentLength":)");
      s.started = e.at("data").at("contentLength");
    } else if (name == "Progress") {
      s.in_order &= s.started.has_value() && !s.finished && e.dump().starts_with(R"({"event":"Progress","data":{"chunkLength":)");
      s.progress_sum += e.at("data").at("chunkLength").get<std::uint64_t>();
      ++s.progress_events;
    } else {
      // An event with any other name lands here too and clears in_order.
      s.in_order &= name == "Finished" && i + 1 == events.size() && e.dump() == R"({"event":"Finished"})";
      s.finished = true;
    }
  }
  return s;
}

constexpr const char* kFailed = "The signature verification failed";

TEST_F(UpdateDownload, GoodBadAndTamperedArchivesGiveTheirResults) {
  struct Case {
    const char* name;
    UpdateOffer offer;
    std::optional<std::string> failure;
    std::optional<Json> content_length;  // of Started; none: no Started
    bool finished;
    std::uint64_t bytes;   // the sum of chunkLength
  };
  // An empty optional, for no Started event. The nullptr in the chunked case instead becomes an
  // optional holding JSON null: Started was sent, but without a length.
  const std::optional<Json> none;
  // A bad signature still expects Finished and the full byte count, as verification begins after
  // the transfer. The 404 and 599 cases expect no events, and the empty body expects Finished
  // alone. The tampered comment is paired with an announced 0.2.1, so the versions agree and the
  // signature has to be what fails.
  const Case cases[] = {
      {"prehashed, with Content-Length", offer("/archive", release_->signature("prehashed")), {}, kArchive.size(),
       true, kArchive.size()},
      {"legacy, chunked without Content-Length", offer("/chunked", release_->signature("legacy")), {}, nullptr, true,
       kArchive.size()},
      {"an empty 200 body", offer("/empty", release_->signature("prehashed")), kFailed, none, true, 0},
      {"404", offer("/missing", release_->signature("prehashed")),
       "`Download request failed with status: 404 Not Found`", none, false, 0},
      {"599", offer("/odd", release_->signature("prehashed")),
       "`Download request failed with status: 599 <unknown status code>`", none, false, 0},
      {"a flipped byte", offer("/flipped", release_->signature("prehashed")), kFailed, kArchive.size(), true,
       kArchive.size()},
      {"another key", offer("/archive", release_->signature("other_key")),
       "The signature was created with a different key than the one provided", kArchive.size(), true, kArchive.size()},
      {"a tampered trusted comment", offer("/archive", release_->tampered_comment(), "0.2.1"), kFailed,
       kArchive.size(), true, kArchive.size()},
      {"version:v0.2.0 against 0.2.0", offer("/archive", release_->signature("v_version")), {}, kArchive.size(), true,
       kArchive.size()},
      {"version:0.2 against 0.2.0", offer("/archive", release_->signature("short_version")),
       "The update was signed for version 0.2 but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release.",
       kArchive.size(), true, kArchive.size()},
      {"no version, not required", offer("/archive", release_->signature("no_version")), {}, kArchive.size(), true,
       kArchive.size()},
      {"no version, required", offer("/archive", release_->signature("no_version"), "0.2.0", true),
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
       "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.",
       kArchive.size(), true, kArchive.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = download_and_verify(c.offer);
    EXPECT_EQ(outcome.failure, c.failure);
    const EventSummary events = summarise(outcome.events);
    EXPECT_TRUE(events.in_order) << Json(outcome.events).dump();
    EXPECT_EQ(events.started, c.content_length);
    EXPECT_EQ(events.finished, c.finished);
    EXPECT_EQ(events.progress_sum, c.bytes);
    // For the full archive the limit below is 3145851 / 16384 = 192, rounded down, so 192 events
    // or more fail the test.
    if (outcome.downloaded) {
      EXPECT_EQ(outcome.downloaded->bytes.size(), c.bytes);
      // Pieces are gathered: far fewer events than the network's 16 KiB pieces.
      EXPECT_LT(events.progress_events, kArchive.size() / (16 * 1024));
    }
  }
}

TEST_F(UpdateDownload, AsksForOctetStreamUnlessTheCallerSendsItsOwnAccept) {
  server_->reset();
  server_->route("/archive", {200, kArchive, 0, "application/octet-stream"});
  const auto accept_sent = [&](const DownloadOptions& options) {
    // Resetting before each download leaves only that request in seen(), so seen[0] is the right
    // one. The reset drops the routes as well, hence the new one.
    server_->reset();
    server_->route("/archive", {200, kArchive, 0, "application/octet-stream"});
    EXPECT_FALSE(download_and_verify(offer("/archive", release_->signature("prehashed")), options).failure);
    const auto seen = server_->seen();
    // If no request arrived, the text "nothing" makes the comparison fail readably instead of
    // indexing an empty list.
    return seen.empty() ? std::string("nothing") : std::string(seen[0].headers.find("Accept")->second);
  };
  EXPECT_EQ(accept_sent({}), "application/octet-stream");
  // The name is in lower case on purpose: header names ignore case, so this has to take the place
  // of the default Accept.
  EXPECT_EQ(accept_sent({.headers = std::vector<Header>{{"accept", "application/gzip"}}}), "application/gzip");
  // A space isn't allowed in a header name, so this has to come back as an error result.
  const Outcome bad = download_and_verify(offer("/archive", release_->signature("prehashed")),
                                          {.headers = std::vector<Header>{{"Bad Name", "x"}}});
  EXPECT_EQ(bad.failure, "invalid HTTP header name");
  server_->reset();
  add_routes();  // the routes of the other tests again
}

TEST_F(UpdateDownload, TwoDownloadsOfOneOfferRunAtOnce) {
  // Both threads read this one offer, while each call has its own reporter and outcome.
  const UpdateOffer shared = offer("/chunked", release_->signature("prehashed"));
  std::optional<std::string> failures[2];
  {
    // Each thread writes only its own element, so no lock is needed. The jthreads join at the end
    // of the block, which makes both results complete before they are read.
    std::jthread a([&] { failures[0] = download_and_verify(shared).failure; });
    std::jthread b([&] { failures[1] = download_and_verify(shared).failure; });
  }
  EXPECT_EQ(failures[0], std::nullopt);
  EXPECT_EQ(failures[1], std::nullopt);
}

}  // namespace
}  // namespace kalvoren::update
