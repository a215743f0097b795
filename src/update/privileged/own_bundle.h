#pragma once
// Which bundle root's helper may act on: the one it is inside, as the program's own path says,
// never one the caller names. The caller's path must be that one, so a mistake is refused
// rather than quietly redirected.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kalvoren::update::privileged {

// The bundle that holds the running helper ({bundle}/Contents/MacOS/kalvoren-swap), read from the
// program's own path and checked to be the file that runs.
std::expected<std::filesystem::path, std::string> own_bundle();

// Names an installation uses beside the bundle: the kept and the discarded previous bundle, the
// work directories. Root installs into none of them, nor puts one back from a name other than
// the kept one.
bool is_reserved_name(std::string_view name);

// The bundle a kept one belongs to: "{parent}/Kalvoren.app" for "{parent}/.Kalvoren.app.previous";
// empty for any other name.
std::filesystem::path owner_of_kept(const std::filesystem::path& kept);

// `named` (the caller's argument) must be `own`: fails naming it otherwise.
std::expected<void, std::string> check_named_as(const std::filesystem::path& named, const std::filesystem::path& own);

}  // namespace kalvoren::update::privileged
