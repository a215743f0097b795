// Bodies without a Content-Length against the download's limit (lowered here): up to it they
// arrive whole, past it the download fails and gives its memory back, and a body that never ends
// never holds more than the limit. Built only with test hooks.
#include <gtest/gtest.h>

#include <fstream>

#include "integration/support.h"
#include "update/download/download.h"
#include "update/net/transfer_limits.h"

namespace kalvoren::update {
namespace {

using namespace kalvoren::test;

// The process's resident memory now, and its peak since the last reset, in bytes.
std::uint64_t status_field(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1)) * 1024;
  throw std::runtime_error("no " + name + " in /proc/self/status");
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Outcome {
  std::expected<DownloadedArchive, std::string> downloaded;
  std::vector<Json> events;
};

Outcome download(const std::string& url) {
  Outcome outcome{std::unexpected(std::string()), {}};
  ProgressReporter progress([&](const Json& event) { outcome.events.push_back(event); });
  UpdateOffer offer;
  offer.download_url = url;
  outcome.downloaded = download_archive(offer, {}, progress);
  return outcome;
}

// Answers one request with a head of its own making and a body in chunks: libcurl goes by the
// chunks, whatever Content-Length the head gives.
class ChunkedServer {
 public:
  ChunkedServer(std::string head, std::size_t body_size) {
    const auto [listener, port] = test::listen_on_loopback(1);
    listener_ = listener;
    port_ = port;
    thread_ = std::thread([this, head = std::move(head), body_size] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request(4096, '\0');
      (void)::recv(fd, request.data(), request.size(), 0);
      const std::string chunk(16 * 1024, 'c');
      std::string out = head + "\r\n";
      for (std::size_t sent = 0; sent < body_size; sent += chunk.size()) {
        const std::size_t size = std::min(chunk.size(), body_size - sent);
        char line[32];
        out += std::string(line, std::snprintf(line, sizeof line, "%zx\r\n", size)) + chunk.substr(0, size) + "\r\n";
      }
      out += "0\r\n\r\n";
      // The client may hang up once it has had enough.
      for (std::size_t at = 0; at < out.size();) {
        const ssize_t n = ::send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~ChunkedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/archive"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class UnannouncedBody : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  }
  void TearDown() override { test_hooks::set_max_unannounced_body(0); }
};

TEST_F(UnannouncedBody, ArrivesWholeUpToTheLimitAndFailsPastIt) {
  constexpr std::uint64_t kLimit = 300'000;
  test_hooks::set_max_unannounced_body(kLimit);
  TestServer server(std::make_unique<httplib::Server>(), "http");
  const std::string binary = "application/octet-stream";
  server.route("/at-limit", {200, std::string(kLimit, 'a'), 0, binary, true});
  server.route("/past-limit", {200, std::string(kLimit + 1, 'a'), 0, binary, true});
  server.route("/announced", {200, std::string(2 * kLimit, 'a'), 0, binary});  // a length is not limited

  // A length that the chunks overrule announces nothing.
  ChunkedServer overruled("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n", 2 * kLimit);

  struct Case {
    std::string name;
    std::string url;
    std::optional<std::size_t> size;  // none: the download fails
  };
  const Case cases[] = {
      {"up to the limit", server.url("/at-limit"), kLimit},
      {"past the limit", server.url("/past-limit"), {}},
      {"announced", server.url("/announced"), 2 * kLimit},
      {"a length that chunks overrule", overruled.url(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = download(c.url);
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.front().at("event"), "Started");
    if (c.size) {
      ASSERT_TRUE(outcome.downloaded) << outcome.downloaded.error();
      EXPECT_EQ(outcome.downloaded->bytes.size(), *c.size);
      EXPECT_EQ(outcome.events.back().at("event"), "Finished");
    } else {
      ASSERT_FALSE(outcome.downloaded);
      EXPECT_EQ(outcome.downloaded.error(), "error decoding response body");
      EXPECT_NE(outcome.events.back().at("event"), "Finished");
    }
  }
}

TEST_F(UnannouncedBody, AnEndlessBodyFailsWithinTheLimitAndGivesItsMemoryBack) {
  constexpr std::uint64_t kLimit = 64 << 20;
  // Slack for what else runs meanwhile: the server, libcurl, the allocator's own keeping.
  constexpr std::uint64_t kOverhead = 24 << 20;
  test_hooks::set_max_unannounced_body(kLimit);

  // Endless as far as a download within the limit can tell; ends after many times the limit, so
  // that a download without one ends too rather than fill the machine.
  constexpr std::uint64_t kSent = 8 * kLimit;
  const std::string piece(64 * 1024, 'e');
  httplib::Server server;
  server.Get("/endless", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= kSent) {
        sink.done();
        return true;
      }
      return sink.write(piece.data(), piece.size());
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const std::uint64_t before = status_field("VmRSS");
  reset_peak_memory();
  Outcome outcome = download("http://127.0.0.1:" + std::to_string(port) + "/endless");
  const std::uint64_t peak = status_field("VmHWM");
  const std::uint64_t after = status_field("VmRSS");
  server.stop();
  serving.join();

  ASSERT_FALSE(outcome.downloaded) << outcome.downloaded->bytes.size() << " bytes taken";
  EXPECT_EQ(outcome.downloaded.error(), "error decoding response body");
  std::uint64_t reported = 0;
  for (const Json& event : outcome.events)
    if (event.at("event") == "Progress") reported += event.at("data").at("chunkLength").get<std::uint64_t>();
  EXPECT_LE(reported, kLimit);
#if defined(__SANITIZE_ADDRESS__)
  // That allocator keeps freed memory aside for a while to catch late uses, so its peak and what
  // it still holds say nothing about ours.
  return;
#endif
  EXPECT_LT(peak, before + kLimit + kOverhead) << "peak " << (peak >> 20) << " MiB from " << (before >> 20) << " MiB";
  EXPECT_LT(after, before + kOverhead) << "still " << (after >> 20) << " MiB from " << (before >> 20) << " MiB";
}

}  // namespace
}  // namespace kalvoren::update
