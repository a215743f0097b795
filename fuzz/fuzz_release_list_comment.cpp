// A release list's trusted comment: reading must never crash, what is accepted holds the five
// fields within their bounds, and writing an accepted comment back in the canonical order reads
// the same again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/verify/release_list_comment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvoren::update;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto read = read_release_list_comment(input);
  if (!read) {
    // A comment that says it is a release list is never taken for another kind.
    if (read.error() == ListCommentFailure::kNotAReleaseList &&
        input.find("type:release-list") != std::string_view::npos) {
      const auto at = input.find("type:release-list");
      const auto end = at + 17;
      if ((at == 0 || input[at - 1] == '\t') && (end == input.size() || input[end] == '\t')) std::abort();
    }
    return 0;
  }
  if (input.size() > kMaxListCommentBytes || read->expires <= read->timestamp || read->timestamp < 0 ||
      read->product.empty() || read->version.empty())
    std::abort();
  const std::string again = "timestamp:" + std::to_string(read->timestamp) +
                            "\ttype:release-list\tproduct:" + read->product + "\tversion:" + read->version +
                            "\texpires:" + std::to_string(read->expires);
  const auto reread = read_release_list_comment(again);
  if (!reread || reread->timestamp != read->timestamp || reread->expires != read->expires ||
      reread->product != read->product || reread->version != read->version)
    std::abort();
  return 0;
}
