// The input is read as a public-key file, a signature file and base64 text. Nothing may crash;
// base64 accepts only canonical text; every failure is one of the known texts; and a digest passed
// along gives the same outcome as hashing the archive here.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/verify/archive_hasher.h"
#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/update_verification.h"

namespace {

using namespace kalvoren::update;

// The key that signed the seed signatures in corpus/minisign/, over kArchive.
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key 5FE35EBBA8B2F1E6\n"
    "RWTm8bKou17jX7b0vnSmJWpUklj/Lu3ktrTf+cF1kminOKvCU3n19mid\n";
constexpr std::string_view kArchive = "fuzz seed archive";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_known_failure(const std::string& text) {
  for (const std::string_view exact :
       {"Invalid padding", "Invalid encoding in minisign data",
        "This signature algorithm is not supported by this implementation",
        "The signature was created with a different key than the one provided", "The signature verification failed",
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."})
    if (text == exact) return true;
  for (const std::string_view prefix : {"Invalid symbol ", "Invalid input length: ", "Invalid last symbol ",
                                        "The signature ", "The update was signed for version "})
    if (text.starts_with(prefix)) return true;
  return false;
}

void check_failure(const std::expected<void, std::string>& result) {
  if (!result && !is_known_failure(result.error())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const std::string pubkey_base64 = encode_base64(bytes_of(kPublicKeyFile));
  static const auto key = read_minisign_public_key(kPublicKeyFile);
  static const auto digest = blake2b512(bytes_of(kArchive));

  if (const auto decoded = decode_base64(input); decoded && encode_base64(*decoded) != input) std::abort();

  if (const auto read = read_minisign_public_key(input); !read && !is_known_failure(read.error())) std::abort();

  if (const auto signature = read_minisign_signature(input)) {
    if (signature->trusted_comment.find('\n') != std::string::npos) std::abort();
    const auto hashed_here = verify_minisign(*key, *signature, bytes_of(kArchive));
    const auto streamed = verify_minisign(*key, *signature, bytes_of(kArchive), &digest);
    if (hashed_here.has_value() != streamed.has_value()) std::abort();
    check_failure(hashed_here);
  } else if (!is_known_failure(signature.error())) {
    std::abort();
  }

  // The whole path: the input as the signature file, as the public-key file, and as both texts.
  const auto as_base64 = encode_base64(bytes_of(input));
  check_failure(verify_update(pubkey_base64, as_base64, bytes_of(kArchive), nullptr, "0.2.0", true));
  check_failure(verify_update(as_base64, as_base64, bytes_of(kArchive), nullptr, "v0.2.0", false));
  check_failure(verify_update(input, input, bytes_of(kArchive), &digest, "0.2.0", false));
  return 0;
}
