/*
 * Reads single text entries from a macOS bundle's Info.plist. Both lookups go through `info_text`,
 * which yields nothing if the file is missing, too large or not a dictionary, or if the entry is
 * not a string. The executable name must also be a plain file name, while the version is returned
 * unchecked.
 */
#include "update/bundle/bundle_info.h"

#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace kalvoren::update {

namespace {
struct PlistFree {
  void operator()(plist_t p) const noexcept { plist_free(p); }
};
// Far above any real Info.plist; keeps a stray large file from being read whole.
constexpr std::uintmax_t kMaxInfoPlistSize = 4 * 1024 * 1024;

// The text under `key` at the top of the bundle's Info.plist.
std::optional<std::string> info_text(const std::filesystem::path& bundle, const char* key) {
  const std::filesystem::path file = bundle / "Contents" / "Info.plist";
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size > kMaxInfoPlistSize) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Catches a file that could not be opened.
  if (!in && !in.eof()) return std::nullopt;

  plist_t root = nullptr;
  // The size limit above keeps the cast to 32 bits from losing anything. `root` stays null if
  // parsing fails.
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  const std::unique_ptr<void, PlistFree> owner(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  const plist_t item = plist_dict_get_item(root, key);
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (!text) return std::nullopt;
  // `text` belongs to the tree, so it is copied before `owner` frees that.
  return std::string(text, length);
}

}  // namespace

std::optional<std::string> bundle_executable_name(const std::filesystem::path& bundle) {
  auto name = info_text(bundle, "CFBundleExecutable");
  if (!name || !is_plain_file_name(*name)) return std::nullopt;
  return name;
}

std::optional<std::string> bundle_version(const std::filesystem::path& bundle) {
  return info_text(bundle, "CFBundleVersion");
}

bool is_plain_file_name(std::string_view name) {
  // Keeps a name from leading out of the directory it is joined to: "../tool" is refused for its
  // slash, while "..tool" passes.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace kalvoren::update
