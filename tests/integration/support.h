/*
 * Sets up a small HTTPS world inside the test process. Pki runs the openssl command in a TempDir
 * to make keys and certificates, trust_only points the process environment at its CA, and a
 * TestServer built from those files answers on a thread of its own. A test fills the server with
 * route(), lets the client under test call url(), then reads seen(); routes and requests share one
 * mutex because handlers run on the server's threads. Order matters: the certificate files vanish
 * with their Pki, and trust_only changes the environment of the whole process, so it comes before
 * the first request.
 */
#pragma once
// What the integration tests share: temporary folders, files, commands, free ports, a CA with
// certificates made for the run, an HTTPS test server on loopback, and the minisign tool.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include "minisign_tool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kalvoren::test {

namespace fs = std::filesystem;

// The tools' paths, from the build (a test target defines the macros it needs).
inline std::string kalvoren_openssl_command() {
#ifdef KALVOREN_OPENSSL_COMMAND
  return KALVOREN_OPENSSL_COMMAND;
#else
  return "openssl";
#endif
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so the pattern must be a writable string and holds the
    // real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "kalvoren-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // Passing an error_code keeps a failed deletion from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that is missing or cannot be opened reads as an empty string, without an exception.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void run(const std::string& command) {
  // A shell parses the command, so callers quote their own paths; any status but 0 throws.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

// A port that nothing listens on once this returns.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in the zeroed address asks the kernel to choose; getsockname then overwrites the
  // address with the port it gave.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A socket listening on loopback at a port of the kernel's choice, for servers written by hand.
struct LoopbackListener {
  // Stays open until the holder closes it: the struct has no destructor.
  int fd;
  int port;
};
inline LoopbackListener listen_on_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The calls run left to right and stop at the first failure, so one branch cleans up; fd is
  // closed only if socket() gave one.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("could not listen on loopback");
  }
  return {fd, ntohs(address.sin_port)};
}

inline bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A CA, certificates it signed for 127.0.0.1 and for another host name, and a self-signed one.
struct Pki {
  TempDir dir;
  fs::path ca, local_cert, local_key, foreign_cert, foreign_key, self_cert, self_key;

  Pki() {
    const std::string openssl = kalvoren_openssl_command();
    const auto at = [&](const std::string& name) { return (dir.path() / name).string(); };
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    run(openssl + " req -x509" + ec + " -keyout " + at("ca.key") + " -out " + at("ca.pem") +
        " -subj '/CN=Kalvoren Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    // The CA signs both. "local" names the loopback address, "foreign" only another host, so a
    // client that trusts the CA can still refuse "foreign" for its name.
    for (const auto& [name, san] : {std::pair{"local", "IP:127.0.0.1,DNS:localhost"},
                                    std::pair{"foreign", "DNS:updates.other.test"}}) {
      const std::string base = at(name);
      write_file(base + ".ext", std::string("subjectAltName=") + san +
                                    "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
      run(openssl + " req" + ec + " -keyout " + base + ".key -out " + base + ".csr -subj /CN=" + name);
      run(openssl + " x509 -req -in " + base + ".csr -CA " + at("ca.pem") + " -CAkey " + at("ca.key") +
          " -CAcreateserial -days 2 -out " + base + ".pem -extfile " + base + ".ext");
    }
    run(openssl + " req -x509" + ec + " -keyout " + at("self.key") + " -out " + at("self.pem") +
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
    ca = at("ca.pem");
    local_cert = at("local.pem"), local_key = at("local.key");
    foreign_cert = at("foreign.pem"), foreign_key = at("foreign.key");
    self_cert = at("self.pem"), self_key = at("self.key");
  }
};

// Tests fill this by position, as in {200, body, 1500} for a delay of 1500 ms, so the order of the
// fields matters.
struct Route {
  int status = 200;
  std::string body;
  int delay_ms = 0;
  std::string content_type = "application/json";
  bool chunked = false;  // sent without Content-Length, in pieces
};

struct SeenRequest {
  std::string target;  // as sent, not decoded
  httplib::Headers headers;
};

// Only the CA of `pki` is trusted, and no proxy from the machine's environment interferes.
inline void trust_only(const Pki& pki) {
  ::setenv("SSL_CERT_FILE", pki.ca.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

// Answers GET from a table of routes. "/redirect/{n}" redirects n times before serving "/manifest".
class TestServer {
 public:
  TestServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->set_tcp_nodelay(true);
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Route route;
      {
        // The lock ends with this block, before the delay below, so a slow answer does not hold up
        // route(), seen() or other requests.
        std::lock_guard lock(mutex_);
        // Recorded before the path is examined, so redirect steps and unknown paths count too:
        // /redirect/2 leaves three entries, for 2, 1 and 0.
        seen_.push_back({request.target, request.headers});
        std::string path = request.path;
        if (path.starts_with("/redirect/")) {
          const int n = std::stoi(path.substr(10));
          if (n > 0) {
            response.set_redirect("/redirect/" + std::to_string(n - 1));
            return;
          }
          path = "/manifest";
        }
        const auto it = routes_.find(path);
        route = it == routes_.end() ? Route{404, "not here"} : it->second;
      }
      if (route.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(route.delay_ms));
      response.status = route.status;
      if (route.status == 204) return;
      if (!route.chunked) return response.set_content(route.body, route.content_type);
      // The provider runs after this handler has returned, so the body needs an owner that
      // outlives the local route.
      auto body = std::make_shared<std::string>(std::move(route.body));
      response.set_chunked_content_provider(route.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
        // One piece per call: a body of 120,000 bytes goes out at offsets 0, 50,000 and 100,000,
        // and the third call, with 20,000 bytes left, ends it. An empty body ends on the first
        // call.
        if (offset < body->size()) sink.write(body->data() + offset, std::min<std::size_t>(body->size() - offset, 50'000));
        if (offset + 50'000 >= body->size()) sink.done();
        return true;
      });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server did not bind");
    // The port is bound before the thread starts, so url() is right at once; the wait below makes
    // sure that the server runs before a test or the destructor uses it.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TestServer() {
    // stop() makes the listening call return; without it the join would wait forever.
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  void route(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }
  void reset() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    seen_.clear();
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<SeenRequest> seen_;
};

}  // namespace kalvoren::test
