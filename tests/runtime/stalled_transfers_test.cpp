// Update transfers that a server leaves hanging, on the shell's real worker threads: later checks,
// downloads and window calls still run, and the hanging ones end after the idle limit (lowered
// here) or at the shutdown. Built only with test hooks.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "integration/support.h"
#include "runtime/fake_backend.h"
#include "update/check/update_check.h"
#include "update/download/download.h"
#include "update/net/transfer_limits.h"

namespace kalvoren::update {
namespace {

using namespace std::chrono_literals;

// Accepts connections on loopback and never sends a byte.
class SilentServer {
 public:
  SilentServer() {
    const auto [listener, port] = test::listen_on_loopback(64);
    // Both fields are set before the thread starts, so it can read the listener without the lock.
    listener_ = listener;
    port_ = port;
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd ready{listener_, POLLIN, 0};
        // The 20 ms timeout lets the loop notice a stop request; a blocking accept would leave the
        // destructor waiting in join().
        if (::poll(&ready, 1, 20) <= 0) continue;
        if (const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
          std::lock_guard lock(mutex_);
          // The descriptor stays open on purpose: closing it would end the client's request at
          // once instead of leaving it hanging.
          accepted_.push_back(fd);
        }
      }
    });
  }
  ~SilentServer() {
    // The thread must be gone before the descriptors are closed, since it polls the listener and
    // appends to accepted_. After the join no lock is needed.
    thread_.request_stop();
    thread_.join();
    for (const int fd : accepted_) ::close(fd);
    ::close(listener_);
  }
  // The scheme changes only the text of the URL. With "https" the client starts a TLS handshake
  // that is never answered.
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_.size();
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> accepted_;
  std::jthread thread_;
};

const std::string kArchive(300'000, 'a');

// A plain HTTP server that answers at once, trickles a body, or sends a head and a piece and then
// keeps silent until it goes.
class AnsweringServer {
 public:
  AnsweringServer() {
    // The offered 0.2.0 is above the 0.1.0 that check() claims to run, so a check finds an update.
    // The archive's URL is built per request, when the port is known.
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(Json{{"version", "0.2.0"}, {"url", url("/archive")}, {"signature", "sig"}}.dump(),
                           "application/json");
    });
    server_.Get("/archive", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kArchive, "application/octet-stream");
    });
    server_.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
      // The offset counts the bytes already written: calls at 0, 10, up to 290 each send ten bytes
      // after a pause, and the call at 300 ends the body.
      const auto trickle = [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= kTrickle) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(kTrickleGap);
        sink.write("0123456789", 10);
        return true;
      };
      response.set_chunked_content_provider("application/octet-stream", trickle);
    });
    server_.Get("/falls-silent", [this](const httplib::Request&, httplib::Response& response) {
      const auto falls_silent = [this](std::size_t offset, httplib::DataSink& sink) {
        // The first call sends 11 bytes; the second finds offset 11 and blocks until the
        // destructor sets closing_, then returns false to abandon the response.
        if (offset == 0) return sink.write("first piece", 11);
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return closing_; });
        return false;
      };
      response.set_chunked_content_provider("application/octet-stream", falls_silent);
    });
    // Binding before the thread starts makes the port available to url() without a lock.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~AnsweringServer() {
    {
      // Setting the flag under the lock keeps a handler from missing the wakeup between its check
      // and its wait. The handlers must be released before the join, because the listening thread
      // waits for them to finish.
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // 30 pieces, 100 ms apart: the body moves for longer than the idle limit, never for long silent.
  static constexpr std::size_t kTrickle = 300;
  static constexpr auto kTrickleGap = 100ms;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool closing_ = false;
};

UpdaterSettings settings_for(const std::string& endpoint) {
  const Json settings{{"pubkey", "k"}, {"endpoints", {endpoint}}, {"dangerousInsecureTransportProtocol", true}};
  return *read_updater_settings(settings.dump());
}

UpdateOffer offer_of(const std::string& url) {
  UpdateOffer offer;
  offer.version = "0.2.0";
  offer.download_url = url;
  return offer;
}

// What the calls answered, in the order they ended.
using Answer = std::expected<bridge::Json, std::string>;
// Filled from tasks and polled by the test's thread, hence the lock. The resolvers keep a pointer
// to this object, so it must outlive every task that answers into it.
class Answers {
 public:
  bridge::Resolver resolver(std::string name) {
    return [this, name = std::move(name)](bridge::CommandResult result) {
      std::lock_guard lock(mutex_);
      // A successful result must hold Json; std::get throws for any other alternative.
      answers_.emplace_back(name, result ? Answer(std::get<bridge::Json>(*result)) : std::unexpected(result.error()));
    };
  }
  std::vector<std::pair<std::string, Answer>> all() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // Empty means the call has not ended, unlike an answer that holds an error. With repeated names
  // the first to end is returned.
  std::optional<Answer> of(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& [n, answer] : answers_)
      if (n == name) return answer;
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Answer>> answers_;
};

class StalledTransfers : public ::testing::Test {
 protected:
  StalledTransfers() : core(platform::BuilderState{}, platform::AppDescriptor{}, "key", backend, kThreads) {
    core.add_window("main");
    // A proxy from the environment would take the plain HTTP requests away from the loopback
    // servers.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  }
  ~StalledTransfers() override {
    // This may be the second shutdown, as a test can call it itself. The idle limit is reset
    // afterwards, so it does not change under running transfers.
    core.shutdown();
    test_hooks::set_idle_limit(0ms);
  }

  // The same work as the updater's commands, answered as a call is.
  void check(Answers& into, std::string name, const std::string& endpoint) {
    // The endpoint is copied because the task outlives this call. The stop token is passed on so
    // that the shutdown can reach a waiting transfer.
    bridge::spawn_call(core, into.resolver(std::move(name)), [endpoint](std::stop_token stop) -> bridge::CommandResult {
      const CurrentRelease current{*parse_semver("0.1.0"), "/opt/Kalvoren.app/Contents/MacOS/kalvoren"};
      auto outcome = check_for_update(settings_for(endpoint), {}, current, stop);
      if (!outcome) return std::unexpected(outcome.error());
      // No update is answered with null, which keeps it apart from an error and from an update's
      // URL.
      if (!*outcome) return bridge::Json(nullptr);
      return bridge::Json((*outcome)->download_url);
    });
  }
  void download(Answers& into, std::string name, const std::string& url) {
    bridge::spawn_call(core, into.resolver(std::move(name)), [url](std::stop_token stop) -> bridge::CommandResult {
      ProgressReporter progress([](const Json&) {});
      auto archive = download_archive(offer_of(url), {}, progress, stop);
      if (!archive) return std::unexpected(archive.error());
      return bridge::Json(archive->bytes.size());
    });
  }

  template <typename Predicate>
  bool pump_until(Predicate done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      backend.pump();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static constexpr unsigned kThreads = 2;
  Answers stalled, answers;  // before the core: its tasks answer into them until the shutdown
  test::FakeBackend backend;
  platform::ShellCore core;
};

TEST_F(StalledTransfers, LaterWorkRunsAtOnceAndTheShutdownEndsTheStalledOnes) {
  SilentServer silent;
  AnsweringServer answering;
  // More stalled transfers than the pool keeps threads, checks and downloads alike.
  constexpr std::size_t kStalled = 2 * kThreads + 1;
  // With two threads this starts five transfers: checks for 0, 2 and 4, downloads for 1 and 3.
  for (std::size_t i = 0; i < kStalled; ++i) {
    if (i % 2)
      download(stalled, "stalled download", silent.url("/archive"));
    else
      check(stalled, "stalled check", silent.url("/latest.json"));
  }
  // Five accepted connections prove that the transfers are all under way, not queued behind one
  // another.
  ASSERT_TRUE(pump_until([&] { return silent.accepted() == kStalled; }));

  check(answers, "check", answering.url("/latest.json"));
  ASSERT_TRUE(pump_until([&] { return answers.of("check").has_value(); })) << "a check waits behind stalled ones";
  const auto checked = *answers.of("check");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, answering.url("/archive"));

  download(answers, "download", checked->get<std::string>());
  ASSERT_TRUE(pump_until([&] { return answers.of("download").has_value(); })) << "a download waits behind stalled ones";
  const auto downloaded = *answers.of("download");
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  EXPECT_EQ(*downloaded, kArchive.size());

  std::optional<bridge::WindowResult> window;
  core.window_call("main", bridge::WindowOp::Minimize, [&](bridge::WindowResult r) { window = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return window.has_value(); }));
  EXPECT_TRUE(window->has_value());

  // Checked before the shutdown, so the errors read below can only come from it.
  EXPECT_TRUE(stalled.all().empty()) << "nothing came from the silent server; the idle limit is minutes away";
  core.shutdown();
  // Read without pumping: the answers must be in by the time shutdown() returns.
  const auto ended = stalled.all();
  ASSERT_EQ(ended.size(), kStalled);
  for (const auto& [name, result] : ended) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kRequestStopped);
  }
}

TEST_F(StalledTransfers, SilenceEndsATransferAfterTheIdleLimitAndAMovingBodyDoesNot) {
  // Lowered before any transfer starts, so that all of them run under it.
  test_hooks::set_idle_limit(1500ms);
  SilentServer silent;
  AnsweringServer answering;
  struct Case {
    std::string name;
    bool is_check;
    std::string url;
    Answer expected;
  };
  const auto failed = [](const std::string& url) {
    return Answer(std::unexpected("error sending request for url (" + url + ")"));
  };
  const std::vector<Case> cases{
      {"a check that gets no answer", true, silent.url("/latest.json"), failed(silent.url("/latest.json"))},
      {"a check whose TLS handshake gets no answer", true, silent.url("/latest.json", "https"),
       failed(silent.url("/latest.json", "https"))},
      {"a download that gets no answer", false, silent.url("/archive"), failed(silent.url("/archive"))},
      {"a download whose body stops", false, answering.url("/falls-silent"), failed(answering.url("/falls-silent"))},
      {"a download that trickles", false, answering.url("/trickle"), bridge::Json(AnsweringServer::kTrickle)},
  };
  // 300 bytes in tens, 100 ms apart, take 3000 ms, twice the limit: a limit on the whole transfer
  // would fail this case.
  static_assert(AnsweringServer::kTrickle / 10 * AnsweringServer::kTrickleGap > 1500ms);
  // Names must differ between cases, since the answers are looked up by name.
  for (const Case& c : cases) {
    if (c.is_check)
      check(answers, c.name, c.url);
    else
      download(answers, c.name, c.url);
  }
  ASSERT_TRUE(pump_until([&] { return answers.all().size() == cases.size(); }))
      << answers.all().size() << " of " << cases.size() << " ended";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answers.of(c.name), c.expected);
  }
}

}  // namespace
}  // namespace kalvoren::update
