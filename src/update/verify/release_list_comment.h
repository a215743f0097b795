#pragma once
// The trusted comment of a release list's signature: what the publisher vouches for beside the
// list's bytes. Tab-separated key:value fields, each of these once and no others:
//   timestamp:<seconds since 1970>  type:release-list  product:<bundle identifier>
//   version:<the version the list offers>  expires:<seconds since 1970>
// An archive's signature of the same key says `file:` and has no `type:`, so it never reads as one.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kalvoren::update {

struct ReleaseListComment {
  std::int64_t timestamp = 0;  // when it was signed
  std::string product;
  std::string version;
  std::int64_t expires = 0;  // after `timestamp`
};

// Far above any real comment: minisign itself writes at most 1024 bytes.
inline constexpr std::size_t kMaxListCommentBytes = 1024;

enum class ListCommentFailure {
  kNotAReleaseList,  // no `type:release-list` field
  kMalformed,        // any other departure from the form above
};

std::expected<ReleaseListComment, ListCommentFailure> read_release_list_comment(std::string_view comment);

}  // namespace kalvoren::update
