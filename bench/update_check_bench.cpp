// One update check against a loopback HTTPS server, beside its floor (a bare libcurl fetch of the
// same manifest with a new handle, TLS handshake included) and a peer (the curl tool run as a
// process); and the check of a signed list (two fetches, the signature's verification and the
// remembered signing time) beside the unsigned one. Prints the ratios at the end.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "base/package_info.h"
#include "update/check/update_check.h"
#include "update/verify/base64.h"

// Four benchmarks share one HTTPS server that runs on a thread of this process. Its constructor
// makes the certificates, signs the manifest, starts listening and sets the environment that later
// requests read, so main calls server() before any benchmark runs. Each benchmark then makes its
// requests to that server once per iteration. RatioReporter keeps the times in seconds_, and main
// divides them once all runs are over.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kalvoren::update;

// Offers 0.2.0 to an installed 0.1.0, so a working check must report an update; the benchmarks
// count anything else as an error.
const std::string kManifest =
    R"({"version":"0.2.0","notes":"Faster charts","pub_date":"2024-01-02T03:04:05Z",)"
    R"("platforms":{"linux-x86_64":{"url":"https://dl.test/k.tar.gz","signature":"c2ln"}}})";

struct Server {
  fs::path dir;
  std::string ca;
  std::string url;
  std::unique_ptr<httplib::SSLServer> https;
  std::thread thread;
  std::string signature;      // of kManifest, by the key below
  std::string pubkey_base64;  // the updater setting

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::string base64(const std::string& text) {
    return encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }

  // The order matters: certificates and signature must exist before the server loads or serves
  // them, and the port must be bound before the URL can be written.
  Server() {
    std::string pattern = (fs::temp_directory_path() / "kalvoren-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    const auto at = [&](const char* name) { return (dir / name).string(); };
    const std::string openssl = KALVOREN_OPENSSL_COMMAND;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    // The temporary stream closes at the end of the statement, so openssl finds the complete file.
    // The clients connect by address, so the certificate has to name the IP.
    std::ofstream(at("leaf.ext")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    // Each command uses the files of the ones before: first the CA, then the leaf's key and
    // request, then the leaf certificate signed by the CA.
    for (const std::string& command :
         {openssl + " req -x509" + ec + " -keyout " + at("ca.key") + " -out " + at("ca.pem") +
              " -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE",
          openssl + " req" + ec + " -keyout " + at("leaf.key") + " -out " + at("leaf.csr") + " -subj /CN=leaf",
          openssl + " x509 -req -in " + at("leaf.csr") + " -CA " + at("ca.pem") + " -CAkey " + at("ca.key") +
              " -CAcreateserial -days 2 -out " + at("leaf.pem") + " -extfile " + at("leaf.ext")})
      if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) std::abort();
    ca = at("ca.pem");
    // The same list signed as the release tool signs it, valid for a day.
    std::ofstream(at("latest.json"), std::ios::binary) << kManifest;
    const long now = static_cast<long>(std::time(nullptr));
    // The fields are separated by tabs, and the version must stay the one in kManifest. With now =
    // 1000 the list would expire at 87400.
    const std::string comment = "timestamp:" + std::to_string(now) +
                                "\ttype:release-list\tproduct:" + std::string(kalvoren::base::kIdentifier) +
                                "\tversion:0.2.0\texpires:" + std::to_string(now + 86400);
    // -W makes a key without a password, and stdin comes from /dev/null, so neither command can
    // stop to wait for input.
    for (const std::string& command :
         {std::string(KALVOREN_MINISIGN_COMMAND) + " -G -W -p " + at("r.pub") + " -s " + at("r.key"),
          std::string(KALVOREN_MINISIGN_COMMAND) + " -S -W -s " + at("r.key") + " -m " + at("latest.json") + " -t \"" +
              comment + "\""})
      if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) std::abort();
    // The signature is kept as the tool wrote it, because it is served as a file; the public key
    // file is encoded as a whole for the settings.
    signature = read(at("latest.json.minisig"));
    pubkey_base64 = base64(read(at("r.pub")));
    https = std::make_unique<httplib::SSLServer>(at("leaf.pem").c_str(), at("leaf.key").c_str());
    https->set_tcp_nodelay(true);  // otherwise delayed ACKs, not TLS, dominate every request
    // These must be the same bytes that were written to latest.json and signed; a single changed
    // byte would make the signature fail.
    https->Get("/latest.json", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(kManifest, "application/json");
    });
    https->Get("/latest.json.minisig", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(signature, "application/octet-stream");
    });
    const int port = https->bind_to_any_port("127.0.0.1");
    url = "https://127.0.0.1:" + std::to_string(port) + "/latest.json";
    // listen_after_bind blocks while the server runs, so it gets its own thread. The constructor
    // returns only once the server reports that it is running.
    thread = std::thread([this] { https->listen_after_bind(); });
    while (!https->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    // A proxy taken from the environment would stand between the clients and the loopback server.
    // The upper-case HTTP_PROXY is absent because curl does not read it.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  }
  // stop() makes the listening call return, and only then can the join finish. The thread uses
  // https, so it must end before the members are destroyed.
  ~Server() {
    https->stop();
    thread.join();
    fs::remove_all(dir);
  }
};

// Built on the first call and destroyed at normal exit, which also removes the temporary folder.
Server& server() {
  static Server s;
  return s;
}

void BM_UpdateCheck(benchmark::State& state) {
  const auto settings = *read_updater_settings(R"({"pubkey":"k","endpoints":[")" + server().url + R"("]})");
  const CurrentRelease current{*parse_semver("0.1.0"), "/opt/Kalvoren.app/Contents/MacOS/kalvoren"};
  for (auto _ : state) {
    auto outcome = check_for_update(settings, {}, current);
    // Two levels are tested: the check itself may fail, or it may succeed and offer nothing.
    if (!outcome || !*outcome) state.SkipWithError("the check did not offer the update");
    benchmark::DoNotOptimize(outcome);
  }
}

void BM_SignedUpdateCheck(benchmark::State& state) {
  const auto settings = *read_updater_settings(R"({"pubkey":")" + server().pubkey_base64 + R"(","endpoints":[")" +
                                               server().url + R"("],"requireSignedManifest":true})");
  CurrentRelease current{*parse_semver("0.1.0"), "/opt/Kalvoren.app/Contents/MacOS/kalvoren"};
  // The file lies in the server's folder, so it is shared by all iterations and removed with the
  // folder.
  current.list.memory_file = server().dir / "data" / "release-list-seen";
  for (auto _ : state) {
    auto outcome = check_for_update(settings, {}, current);
    if (!outcome || !*outcome) state.SkipWithError("the signed check did not offer the update");
    benchmark::DoNotOptimize(outcome);
  }
}

// libcurl aborts the transfer when the callback returns anything but the number of bytes it was
// given.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

void BM_BareLibcurl(benchmark::State& state) {
  const std::string url = server().url, ca = server().ca;
  for (auto _ : state) {
    std::string body;
    // A new handle has no open connection to reuse, so every iteration pays for the TLS handshake.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("fetch failed");
    curl_easy_cleanup(curl);
    benchmark::DoNotOptimize(body);
  }
}

void BM_CurlTool(benchmark::State& state) {
  const std::string url = server().url, ca = server().ca;
  // The array points into ca and url, which must therefore outlive the loop. -f turns an HTTP
  // error into a non-zero exit status, which the check below relies on.
  const char* argv[] = {"curl", "-sSf", "-o", "/dev/null", "--cacert", ca.c_str(), url.c_str(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    // Returns an error number instead of setting errno. Without a child there is nothing to wait
    // for, so the loop is left.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("curl could not be started");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
}

// Real time is what counts here: much of the work happens in the server's thread or in a child
// process, which this thread's CPU time would miss.
BENCHMARK(BM_UpdateCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SignedUpdateCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Aggregates and failed runs are left out, so a benchmark with an error has no entry at all.
    // The function name serves as key because it lacks suffixes such as "/real_time".
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Done before server() starts a thread, since libcurl's global set-up is not thread-safe in
  // every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  server();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.seconds_;
  // A filter on the command line or a failed run leaves entries out, and at() would throw for
  // them.
  if (t.contains("BM_UpdateCheck") && t.contains("BM_BareLibcurl") && t.contains("BM_CurlTool")) {
    std::printf("update check / bare libcurl fetch (floor): %.2f\n", t.at("BM_UpdateCheck") / t.at("BM_BareLibcurl"));
    std::printf("update check / curl tool process (peer):   %.2f\n", t.at("BM_UpdateCheck") / t.at("BM_CurlTool"));
  }
  if (t.contains("BM_SignedUpdateCheck") && t.contains("BM_UpdateCheck") && t.contains("BM_BareLibcurl")) {
    std::printf("signed check / unsigned check:             %.2f\n",
                t.at("BM_SignedUpdateCheck") / t.at("BM_UpdateCheck"));
    // The signed check fetches the list and its signature, hence the factor of two: 12 ms against
    // a bare fetch of 5 ms gives 12 / 10 = 1.20.
    std::printf("signed check / two bare libcurl fetches:   %.2f\n",
                t.at("BM_SignedUpdateCheck") / (2 * t.at("BM_BareLibcurl")));
  }
  benchmark::Shutdown();
  return 0;
}
