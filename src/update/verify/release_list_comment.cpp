#include "update/verify/release_list_comment.h"

#include <algorithm>
#include <array>
#include <optional>

namespace kalvoren::update {

namespace {

constexpr std::string_view kListType = "release-list";
constexpr std::array<std::string_view, 5> kKeys{"timestamp", "type", "product", "version", "expires"};
// Seconds since 1970 in 12 digits reach beyond the year 30000; more is no real time.
constexpr std::size_t kMaxTimeDigits = 12;
constexpr std::size_t kMaxValueBytes = 256;

std::optional<std::int64_t> read_time(std::string_view text) {
  if (text.empty() || text.size() > kMaxTimeDigits) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Printable ASCII without spaces: what identifiers and versions are made of.
bool plain_value(std::string_view text) {
  return !text.empty() && text.size() <= kMaxValueBytes &&
         std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::expected<ReleaseListComment, ListCommentFailure> read_release_list_comment(std::string_view comment) {
  if (comment.size() > kMaxListCommentBytes) return std::unexpected(ListCommentFailure::kMalformed);
  std::array<std::optional<std::string_view>, kKeys.size()> values;
  bool malformed = false;
  bool is_list = false;
  while (true) {
    const auto end = comment.find('\t');
    const auto field = comment.substr(0, end);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) {
      malformed = true;
    } else {
      const auto key = field.substr(0, colon);
      const auto value = field.substr(colon + 1);
      const auto known = std::ranges::find(kKeys, key);
      if (known == kKeys.end()) {
        malformed = true;
      } else {
        auto& slot = values[static_cast<std::size_t>(known - kKeys.begin())];
        if (slot) malformed = true;  // given twice
        slot = value;
        if (key == "type" && value == kListType) is_list = true;
      }
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  // The type decides first: another kind of signature is named as such, whatever else it holds.
  if (!is_list) return std::unexpected(ListCommentFailure::kNotAReleaseList);
  if (malformed || !std::ranges::all_of(values, [](const auto& v) { return v.has_value(); }))
    return std::unexpected(ListCommentFailure::kMalformed);
  // A type given twice, once as a release list, was refused above as malformed.
  const auto timestamp = read_time(*values[0]);
  const auto expires = read_time(*values[4]);
  if (!timestamp || !expires || *expires <= *timestamp || !plain_value(*values[2]) || !plain_value(*values[3]))
    return std::unexpected(ListCommentFailure::kMalformed);
  return ReleaseListComment{.timestamp = *timestamp,
                            .product = std::string(*values[2]),
                            .version = std::string(*values[3]),
                            .expires = *expires};
}

}  // namespace kalvoren::update
