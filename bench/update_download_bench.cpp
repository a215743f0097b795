// The download and verification of a large update archive (200 MB of random bytes by default),
// signed at the start by the minisign tool with a key made for the run, from an HTTPS server on
// loopback that runs in a process of its own. Ours: download_archive + verify_update with a
// ProgressReporter, each round in a fresh child process (its time from the request to the
// verdict, and its peak memory). The peer: the curl tool writing the archive to a file, then
// `minisign -V` on that file. Rounds alternate which goes first; the medians and their ratio are
// printed at the end.
//
//   update_download_bench [--rounds N] [--megabytes M]
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <sodium.h>

#include "update/verify/base64.h"
#include "update/download/download.h"
#include "update/verify/update_verification.h"

// One executable plays three roles, which main picks from the arguments: the driver, the archive
// server (--serve) and a single measured download (--download). The driver makes a signed release
// in a temporary folder, starts itself again as the server, and then runs our download and the
// tools in turn. The children report through their standard output: the server prints its port,
// the download child one line of five numbers that run_ours parses. Children inherit the
// environment, so the certificate and proxy variables must be settled before the first of them
// starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kalvoren::update;
using Clock = std::chrono::steady_clock;

// The absolute path of this executable, so that the driver can start itself again whatever the
// working directory or argv[0] is.
const std::string kSelf = fs::read_symlink("/proc/self/exe").string();

// Signed into the trusted comment by make_release and passed to verify_update as the offered
// version; the two must agree.
constexpr const char* kVersion = "0.2.0";

// In a child process the exit status of 1 is what tells the driver about the failure, by way of
// succeeded().
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "update_download_bench: %s\n", why.c_str());
  std::exit(1);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User and system time together; 2 s and 500,000 µs count as 2.5.
double cpu_seconds(const rusage& usage) {
  const auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// RUSAGE_SELF covers all threads of the process, so hashing done on a second thread is included.
double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds(usage);
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  // The colon test stops a field from matching a longer name that begins the same way. From
  // "VmHWM:   215040 kB" atol skips the blanks and stops at the unit, giving 215040; -1 means the
  // field was not found.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line[std::strlen(field)] == ':')
      return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

std::string load_average() {
  std::string text = read_file("/proc/loadavg");
  // Cuts at the third space: "0.52 0.48 0.40 1/812 4321" becomes "0.52 0.48 0.40".
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

struct Child {
  pid_t pid = 0;
  rusage usage{};
  int status = 0;
};

// Runs a program without a shell; stdout goes to `out_fd` when given, else to /dev/null.
pid_t spawn(const std::vector<std::string>& arguments, int out_fd = -1) {
  // The pointers borrow the strings in `arguments` and the list must end in a null pointer, as for
  // any exec call.
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // A bare name such as "curl" is looked up in PATH, while kSelf contains slashes and is used as
  // it stands. A failure comes back as the return value.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) fail("could not start " + arguments[0]);
  return pid;
}

// wait4 also returns the resource usage of just this child, which is where the CPU time and peak
// memory of each tool come from.
Child wait_for(pid_t pid) {
  Child child{pid};
  if (::wait4(pid, &child.status, 0, &child.usage) != pid) fail("wait4 failed");
  return child;
}

// A child ended by a signal counts as failed, whatever its status bits say.
bool succeeded(const Child& child) { return WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0; }

// Runs the program and returns its standard output; fails the bench when it fails.
std::string run_for_output(const std::vector<std::string>& arguments) {
  int fds[2];
  if (::pipe(fds) != 0) fail("pipe failed");
  const pid_t pid = spawn(arguments, fds[1]);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  // Ends when the last write end closes, so the parent had to close its own copy first. Reading
  // comes before waiting because a child that fills the pipe would block and never exit.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  if (!succeeded(wait_for(pid))) fail(arguments[0] + " failed");
  return out;
}

// Needs at least two arguments, since the failure message names the second.
void run(const std::vector<std::string>& arguments) {
  if (!succeeded(wait_for(spawn(arguments)))) fail(arguments[0] + " failed: " + arguments[1]);
}

// --serve <dir>: serves <dir>/archive at /archive over HTTPS on 127.0.0.1 and prints the port.
int serve(const fs::path& dir) {
  const int fd = ::open((dir / "archive").c_str(), O_RDONLY);
  struct stat info{};
  if (fd < 0 || ::fstat(fd, &info) != 0) fail("no archive to serve");
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  // MAP_POPULATE reads the file in at this point, so that page faults and disk reads do not slow
  // the measured transfers.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) fail("mmap failed");
  const auto* data = static_cast<const char*>(mapped);
  httplib::SSLServer server((dir / "leaf.pem").c_str(), (dir / "leaf.key").c_str());
  server.set_tcp_nodelay(true);
  server.Get("/archive", [&](const httplib::Request&, httplib::Response& response) {
    // The library calls this again with a growing offset until `size` bytes are sent. Each call
    // hands over at most 1 MiB straight from the mapping, which stays in place as long as the
    // process runs.
    response.set_content_provider(size, "application/octet-stream",
                                  [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    return sink.write(data + offset, std::min<std::size_t>(length, 1 << 20));
                                  });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) fail("the server did not bind");
  std::printf("%d\n", port);
  // Standard output is a pipe here and therefore fully buffered. Without the flush the port would
  // stay in the buffer while listen_after_bind blocks, and the driver would wait for ever.
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}

// --download <dir> <port>: one download and verification as the updater makes it; prints
// "<seconds> <CPU seconds> <VmHWM KiB> <VmRSS KiB before> <events>".
int download_once(const fs::path& dir, const std::string& port) {
  curl_global_init(CURL_GLOBAL_DEFAULT);  // done once at start in the application
  // Returns 1 when the library is already initialised, so only negative values are failures.
  if (sodium_init() < 0) fail("sodium_init failed");
  UpdateOffer offer;
  offer.version = kVersion;
  offer.download_url = "https://127.0.0.1:" + port + "/archive";
  offer.signature = read_file(dir / "archive.sig.b64");
  offer.settings.pubkey = read_file(dir / "bench.pub.b64");
  // Taken after the libraries are set up and before the download, as the base against which the
  // peak is read.
  const long rss_before = status_kib("VmRSS");
  std::size_t events = 0;
  const auto start = Clock::now();
  const double cpu_start = own_cpu_seconds();
  // The updater serialises each event for the page's channel.
  ProgressReporter progress([&](const Json& event) {
    const std::string text = event.dump();
    // Using the text's length in the count keeps the serialisation from being pointless work; each
    // event with text adds one.
    events += !text.empty();
  });
  auto archive = download_archive(offer, {}, progress);
  if (!archive) fail("download: " + archive.error());
  // The digest that came with the download is handed on together with the bytes, so both steps
  // belong to the one measured time.
  if (auto verified = verify_update(offer.settings.pubkey, offer.signature, archive->bytes, &archive->digest,
                                    offer.version, true);
      !verified)
    fail("verification: " + verified.error());
  // Both clocks are read before anything is printed or looked up in /proc.
  const double seconds = seconds_since(start);
  const double cpu = own_cpu_seconds() - cpu_start;
  // The order and types of these five fields must match the sscanf in run_ours.
  std::printf("%.6f %.6f %ld %ld %zu\n", seconds, cpu, status_kib("VmHWM"), rss_before, events);
  return 0;
}

struct Release {
  fs::path dir;
  std::size_t size = 0;
  std::string ca, pub, sig;
};

// Leaves everything the three roles need in one folder: the archive, its signature and public key,
// each also in base64, and the certificates. The driver deletes the folder at the end.
Release make_release(std::size_t size) {
  std::string pattern = (fs::temp_directory_path() / "kalvoren-dlbench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fail("mkdtemp failed");
  Release r;
  r.dir = pattern;
  r.size = size;
  const auto at = [&](const char* name) { return (r.dir / name).string(); };
  {
    std::vector<std::uint8_t> bytes(1 << 20);
    std::FILE* out = std::fopen(at("archive").c_str(), "wb");
    // Writes in blocks of 1 MiB with a shorter last one: 200,000,000 bytes make 190 full blocks
    // and one of 770,560.
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = std::min(left, bytes.size());
      randombytes_buf(bytes.data(), n);
      std::fwrite(bytes.data(), 1, n, out);
      left -= n;
    }
    if (std::fclose(out) != 0) fail("could not write the archive");
  }
  // -W leaves the key without a password, so that signing can run unattended.
  run({"minisign", "-G", "-W", "-p", at("bench.pub"), "-s", at("bench.key")});
  // Prehashed (minisign's default) with the version in the trusted comment, as releases are signed.
  run({"minisign", "-S", "-s", at("bench.key"), "-m", at("archive"), "-x", at("archive.sig"), "-t",
       std::string("timestamp:1\tfile:Kalvoren.app.tar.gz\tversion:") + kVersion});
  // The updater's offer takes the whole text of the key and signature files as base64, while the
  // minisign tool reads the plain files; both forms are kept.
  const auto base64_file = [&](const char* name, const char* out) {
    const std::string text = read_file(at(name));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::ofstream(at(out), std::ios::binary) << encode_base64({bytes, text.size()});
  };
  base64_file("bench.pub", "bench.pub.b64");
  base64_file("archive.sig", "archive.sig.b64");

  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
  std::ofstream(at("leaf.ext")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  const std::string openssl = "openssl";
  // The third command signs the leaf's request with the CA's key, so it needs the files from the
  // first two.
  for (const std::string& command :
       {openssl + " req -x509 " + ec + " -keyout " + at("ca.key") + " -out " + at("ca.pem") +
            " -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE",
        openssl + " req " + ec + " -keyout " + at("leaf.key") + " -out " + at("leaf.csr") + " -subj /CN=leaf",
        openssl + " x509 -req -in " + at("leaf.csr") + " -CA " + at("ca.pem") + " -CAkey " + at("ca.key") +
            " -CAcreateserial -days 2 -out " + at("leaf.pem") + " -extfile " + at("leaf.ext")})
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) fail("openssl failed");
  r.ca = at("ca.pem");
  r.pub = at("bench.pub");
  r.sig = at("archive.sig");
  return r;
}

struct Ours {
  double seconds, cpu_seconds;
  long hwm_kib, rss_before_kib;
  std::size_t events;
};

Ours run_ours(const Release& release, const std::string& port) {
  // VmHWM is a high-water mark that never falls on its own during a process's life, so a fresh
  // child is needed for each round's peak to be its own.
  const std::string out = run_for_output({kSelf, "--download", release.dir.string(), port});
  Ours ours{};
  // Fewer than five converted fields means the child printed something else, which is then shown
  // in the message.
  if (std::sscanf(out.c_str(), "%lf %lf %ld %ld %zu", &ours.seconds, &ours.cpu_seconds, &ours.hwm_kib,
                  &ours.rss_before_kib, &ours.events) != 5)
    fail("the download child said: " + out);
  return ours;
}

struct Peer {
  double curl_seconds, minisign_seconds, cpu_seconds;
  long curl_maxrss_kib, minisign_maxrss_kib;
};

Peer run_peer(const Release& release, const std::string& port) {
  const fs::path file = release.dir / "downloaded";
  // Makes curl create the file anew each round instead of overwriting the last one. A missing file
  // is no error here.
  fs::remove(file);
  Peer peer{};
  auto start = Clock::now();
  // The tools' times include starting and ending their processes, whereas the download child times
  // itself from just before the request.
  const Child curl = wait_for(spawn({"curl", "-sSf", "--cacert", release.ca, "-o", file.string(),
                                     "https://127.0.0.1:" + port + "/archive"}));
  peer.curl_seconds = seconds_since(start);
  if (!succeeded(curl)) fail("curl failed");
  start = Clock::now();
  const Child minisign =
      wait_for(spawn({"minisign", "-V", "-q", "-p", release.pub, "-m", file.string(), "-x", release.sig}));
  peer.minisign_seconds = seconds_since(start);
  if (!succeeded(minisign)) fail("minisign -V failed");
  // The tools run one after the other, so their CPU times add up, but their peaks stay apart
  // because they never hold memory together.
  peer.cpu_seconds = cpu_seconds(curl.usage) + cpu_seconds(minisign.usage);
  peer.curl_maxrss_kib = curl.usage.ru_maxrss;
  peer.minisign_maxrss_kib = minisign.usage.ru_maxrss;
  return peer;
}

// Takes a copy because it sorts. With an even count it averages the middle two, so 1, 2, 3, 4 give
// 2.5. The list must not be empty.
double median(std::vector<double> xs) {
  std::ranges::sort(xs);
  const std::size_t n = xs.size();
  return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The child roles are recognised first, by their exact number of arguments, because the option
  // loop below would reject them.
  if (args.size() == 2 && args[0] == "--serve") return serve(args[1]);
  if (args.size() == 3 && args[0] == "--download") return download_once(args[1], args[2]);
  int rounds = 5;
  std::size_t megabytes = 200;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    // atoi gives 0 for text that is no number, and the lower bound turns that into 1, so the
    // medians have at least one value.
    if (args[i] == "--rounds") rounds = std::max(1, std::atoi(args[i + 1].c_str()));
    else if (args[i] == "--megabytes") megabytes = std::max(1, std::atoi(args[i + 1].c_str()));
    else fail("usage: update_download_bench [--rounds N] [--megabytes M]");
  }
  if (sodium_init() < 0) fail("sodium_init failed");
  // The loopback transfers must not go through a proxy. Clearing the variables here covers the
  // children as well, since they inherit the environment.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  std::printf("load average at start: %s; %u cores (the archive is hashed on a second thread with more than 2)\n",
              load_average().c_str(), std::thread::hardware_concurrency());
  // Megabytes are decimal here but the memory figures are in MiB: 200 becomes 200,000,000 bytes,
  // or 190.7 MiB.
  const Release release = make_release(megabytes * 1000 * 1000);
  ::setenv("SSL_CERT_FILE", release.ca.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");

  int port_pipe[2];
  if (::pipe(port_pipe) != 0) fail("pipe failed");
  const pid_t server = spawn({kSelf, "--serve", release.dir.string()}, port_pipe[1]);
  ::close(port_pipe[1]);
  std::string port;
  // Stops at the newline and not at the end of the stream, because the running server keeps its
  // end of the pipe open. If the server dies first, the stream ends and the port stays empty.
  for (char c; ::read(port_pipe[0], &c, 1) == 1 && c != '\n';) port += c;
  ::close(port_pipe[0]);
  if (port.empty()) fail("the server gave no port");

  std::printf("archive: %zu bytes from https://127.0.0.1:%s/archive (server in process %d)\n", release.size,
              port.c_str(), server);
  std::printf("%5s  %8s %8s %9s %7s  %8s %9s %8s %8s %9s\n", "round", "ours s", "CPU s", "peak MiB", "events",
              "curl s", "minisign", "both s", "CPU s", "peak MiB");
  run_ours(release, port);  // warm-up: the server's first connection, the file system
  run_peer(release, port);
  std::vector<double> ours_s, ours_cpu, curl_s, both_s, both_cpu, peak_mib;
  std::size_t events = 0;
  long base_kib = 0, peer_peak_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    Ours ours{};
    Peer peer{};
    // Even rounds start with ours and odd ones with the tools, so that neither side always gains
    // from running second.
    if (round % 2 == 0) {
      ours = run_ours(release, port);
      peer = run_peer(release, port);
    } else {
      peer = run_peer(release, port);
      ours = run_ours(release, port);
    }
    ours_s.push_back(ours.seconds);
    ours_cpu.push_back(ours.cpu_seconds);
    peak_mib.push_back(ours.hwm_kib / 1024.0);
    curl_s.push_back(peer.curl_seconds);
    both_s.push_back(peer.curl_seconds + peer.minisign_seconds);
    both_cpu.push_back(peer.cpu_seconds);
    // These two keep the last round's value only; the times and peaks are collected for every
    // round.
    events = ours.events;
    base_kib = ours.rss_before_kib;
    // The larger of the two, not the sum, since curl has ended before minisign starts.
    const long peer_kib = std::max(peer.curl_maxrss_kib, peer.minisign_maxrss_kib);
    peer_peak_kib = std::max(peer_peak_kib, peer_kib);
    std::printf("%5d  %8.3f %8.3f %9.1f %7zu  %8.3f %9.3f %8.3f %8.3f %9.1f\n", round + 1, ours.seconds,
                ours.cpu_seconds, ours.hwm_kib / 1024.0, ours.events, peer.curl_seconds, peer.minisign_seconds,
                both_s.back(), peer.cpu_seconds, peer_kib / 1024.0);
  }
  ::kill(server, SIGTERM);
  // Reaps the server before its folder is removed. Its status is not checked, because ending by
  // SIGTERM is what was asked for.
  wait_for(server);
  fs::remove_all(release.dir);

  const double archive_mib = release.size / 1048576.0;
  // For the default archive of 190.7 MiB this is 1.15 x 190.7 + 64 = 283.3 MiB.
  const double limit_mib = 1.15 * archive_mib + 64;
  // The limit is held against the worst round, not the median.
  const double peak = *std::ranges::max_element(peak_mib);
  // Gives the fastest and slowest round as text, such as "0.512-0.634".
  const auto spread = [](std::vector<double> xs) {
    std::ranges::sort(xs);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f", xs.front(), xs.back());
    return std::string(text);
  };
  std::printf("\nmedians over %d rounds (load average now %s):\n", rounds, load_average().c_str());
  std::printf("download + verify in process:    %.3f s (%s), %.3f CPU s, %zu progress events\n", median(ours_s),
              spread(ours_s).c_str(), median(ours_cpu), events);
  std::printf("curl -o file:                    %.3f s (%s)\n", median(curl_s), spread(curl_s).c_str());
  std::printf("curl -o file, then minisign -V:  %.3f s (%s), %.3f CPU s\n", median(both_s), spread(both_s).c_str(),
              median(both_cpu));
  std::printf("ratio ours / (curl + minisign):  %.3f (target at most 1.0); CPU time %.3f\n",
              median(ours_s) / median(both_s), median(ours_cpu) / median(both_cpu));
  std::printf("ratio ours / curl alone:         %.3f\n", median(ours_s) / median(curl_s));
  std::printf("peak memory, VmHWM of the child: %.1f MiB (%.1f MiB before the download; the tools' largest %.1f MiB)\n"
              "  archive %.1f MiB; limit 1.15 x archive + 64 MiB = %.1f MiB: %s (%.2f x archive)\n",
              peak, base_kib / 1024.0, peer_peak_kib / 1024.0, archive_mib, limit_mib,
              peak <= limit_mib ? "within" : "OVER", peak / archive_mib);
  return 0;
}
