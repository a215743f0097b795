#include "update/privileged/root_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.h"
#include "build_config.h"
#include "update/install/install_update.h"
#include "update/privileged/newer_release.h"
#include "update/privileged/privileged_install.h"
#include "update/privileged/request_input.h"
#include "update/privileged/root_owned.h"
#include "update/privileged/root_process.h"
#include "update/privileged/stale_work.h"
#include "update/verify/update_verification.h"

namespace kalvoren::update::privileged {

namespace {

// Far above any real signature file and release; what a user can make root hold is bounded.
constexpr std::size_t kMaxSignatureSize = 64 * 1024;
constexpr std::size_t kMaxArchiveSize = std::size_t{1} << 30;
constexpr std::size_t kMaxHeaderSize = 64;

struct Request {
  std::filesystem::path bundle;
  std::string version;
  std::string pubkey{build::kUpdatePubkey};
  std::chrono::milliseconds idle_limit = kRequestIdleLimit;
  std::string signature;
  std::vector<std::uint8_t> archive;
};

std::expected<std::size_t, std::string> read_size(std::string_view text, std::size_t limit) {
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || size > limit)
    return std::unexpected("the request's sizes are not acceptable: " + std::string(text));
  return size;
}

// The command line only: nothing is read from the caller before root has checked the bundle.
std::expected<Request, std::string> read_arguments(std::span<char* const> args) {
  Request request;
  if (args.size() < 2 || args[0] != kInstallOption) return std::unexpected(std::string("usage: --install BUNDLE"));
  request.bundle = args[1];
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == kVersionOption) {
      request.version = args[i + 1];
    } else if (build::kTestHooks && args[i] == kTestPubkeyOption) {
      request.pubkey = args[i + 1];
    } else if (build::kTestHooks && args[i] == kTestIdleLimitOption) {
      const auto limit = read_size(args[i + 1], kRequestIdleLimit.count());
      if (!limit || *limit == 0) return std::unexpected("unacceptable " + std::string(args[i]));
      request.idle_limit = std::chrono::milliseconds(*limit);
    } else {
      return std::unexpected("unknown option " + std::string(args[i]));
    }
  }
  if (args.size() % 2 != 0) return std::unexpected(std::string("an option without its value"));
  return request;
}

// The header, then the signature and the archive, each held only as it arrives.
std::expected<void, std::string> read_request(int input, Request& request) {
  std::string header;
  for (char c = 0; c != '\n';) {
    if (header.size() > kMaxHeaderSize) return std::unexpected(std::string("the request's header is too long"));
    if (auto got = read_exactly(input, &c, 1, request.idle_limit); !got) return std::unexpected(got.error());
    if (c != '\n') header.push_back(c);
  }
  const std::size_t space = header.find(' ');
  if (space == std::string::npos) return std::unexpected("the request's sizes are not acceptable: " + header);
  const auto signature_size = read_size(std::string_view(header).substr(0, space), kMaxSignatureSize);
  if (!signature_size) return std::unexpected(signature_size.error());
  const auto archive_size = read_size(std::string_view(header).substr(space + 1), kMaxArchiveSize);
  if (!archive_size) return std::unexpected(archive_size.error());
  auto signature = read_growing(input, *signature_size, request.idle_limit);
  if (!signature) return std::unexpected(signature.error());
  request.signature.assign(signature->begin(), signature->end());
  auto archive = read_growing(input, *archive_size, request.idle_limit);
  if (!archive) return std::unexpected(archive.error());
  request.archive = std::move(*archive);
  return {};
}

// The running program must be the helper inside the bundle it replaces, so that the key it
// checks against and the code that runs are the installed ones.
std::expected<void, std::string> check_running_from(const std::filesystem::path& bundle) {
  struct stat self {}, helper {};
  if (::stat("/proc/self/exe", &self) != 0 || ::stat(swap_helper_of(bundle).c_str(), &helper) != 0 ||
      self.st_dev != helper.st_dev || self.st_ino != helper.st_ino)
    return std::unexpected("this helper is not the one inside " + bundle.string());
  return {};
}

std::expected<void, std::string> install_as_root(std::span<char* const> args, int input) {
  if (::geteuid() != 0) return std::unexpected(std::string("the helper must run as root"));
  // Nothing of the caller's environment decides what runs or how files are made, and the
  // caller's terminal cannot stop the work half-way.
  use_own_environment();
  if (auto detached = detach_from_caller(); !detached) return detached;
  auto request = read_arguments(args);
  if (!request) return std::unexpected(request.error());
  const std::filesystem::path& bundle = request->bundle;
  if (auto owned = check_root_owned(bundle); !owned) return owned;
  if (auto running = check_running_from(bundle); !running) return running;
  const auto lock = lock_root_installation();
  if (!lock) return std::unexpected(lock.error());
  sweep_stale_work(bundle);
  if (auto read = read_request(input, *request); !read) return read;
  if (auto verified =
          verify_update(request->pubkey, request->signature, request->archive, nullptr, request->version, false);
      !verified)
    return verified;
  if (auto newer = check_newer_than_installed(request->signature, bundle); !newer) return newer;
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) != 0) return std::unexpected(base::os_error_text(errno));
  // Work directories beside the bundle, and no rescue into anybody's home.
  install::InstallOptions options;
  options.bundle = bundle;
  options.root_owner = install::Owner{info.st_uid, info.st_gid};
  return install::install_update(request->archive, options);
}

}  // namespace

int answer_caller(std::FILE* out, std::string_view done, const std::expected<void, std::string>& outcome) {
  if (outcome) {
    std::fprintf(out, "%.*s\n", static_cast<int>(done.size()), done.data());
  } else {
    std::string line = outcome.error();
    for (char& c : line)
      if (c == '\n') c = ' ';
    std::fprintf(out, "%.*s%s\n", static_cast<int>(kFailedAnswer.size()), kFailedAnswer.data(), line.c_str());
  }
  std::fflush(out);
  return outcome ? 0 : 1;
}

int run_root_install(std::span<char* const> args, int input, std::FILE* out) {
  return answer_caller(out, kInstalledAnswer, install_as_root(args, input));
}

}  // namespace kalvoren::update::privileged
