// The input is what root's helper reads on its standard input: the header, the signature and the
// archive. Nothing may crash; what is read is exactly the framing of the input's first bytes;
// every failure is one of the reader's texts; the signature and archive it hands on go through
// root's verification as they would.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/privileged/request_input.h"
#include "update/verify/base64.h"
#include "update/verify/update_verification.h"

namespace {

using namespace kalvoren::update;

// The key that signed the seed signature in corpus/root_request/.
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key 5FE35EBBA8B2F1E6\n"
    "RWTm8bKou17jX7b0vnSmJWpUklj/Lu3ktrTf+cF1kminOKvCU3n19mid\n";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_reader_failure(const std::string& text) {
  return text == "the request ended early" || text == "the request's header is too long" ||
         text.starts_with("the request's sizes are not acceptable: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int input = ::memfd_create("root_request", MFD_CLOEXEC);
  static const std::string pubkey = encode_base64(bytes_of(kPublicKeyFile));
  if (input < 0 || ::ftruncate(input, 0) != 0 || ::pwrite(input, data, size, 0) != static_cast<ssize_t>(size) ||
      ::lseek(input, 0, SEEK_SET) != 0)
    std::abort();

  const auto request = privileged::read_root_request(input, std::chrono::steady_clock::now() + std::chrono::hours(1));
  if (!request) {
    if (!is_reader_failure(request.error())) std::abort();
    return 0;
  }
  const std::string framed = privileged::request_header(request->signature.size(), request->archive.size()) +
                             request->signature + std::string(request->archive.begin(), request->archive.end());
  if (size < framed.size() || std::string_view(reinterpret_cast<const char*>(data), framed.size()) != framed)
    std::abort();
  // Root's next step; its own failures are fuzzed with the signature files.
  [[maybe_unused]] const auto verified =
      verify_update(pubkey, request->signature, request->archive, nullptr, "0.2.0", false);
  return 0;
}
