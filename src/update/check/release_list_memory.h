#pragma once
// What the check remembers of release lists, per user: the signing time of the newest list it has
// accepted, so that a list older than that, served again, is refused. One file in the program's
// data folder holding that time as decimal seconds since 1970 and a line end. A missing,
// unreadable or damaged file is no memory at all: it never stops a check, let alone the program.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kalvoren::update {

// $XDG_DATA_HOME/kalvoren/release-list-seen, or ~/.local/share/... when that is unset or relative
// (the folder the page's own storage is kept in). Empty when neither is known.
std::filesystem::path release_list_memory_file(const char* xdg_data_home, const std::filesystem::path& home);

// The time in the file; none when there is no file or it does not hold exactly one such time.
std::optional<std::int64_t> recall_newest_list_time(const std::filesystem::path& file);

// Keeps `time` unless the file already holds a later one. Written whole or not at all: a
// temporary file beside it, flushed to the disk, renamed over it; the folder is made when missing.
// The error names what failed.
std::expected<void, std::string> remember_newest_list_time(const std::filesystem::path& file, std::int64_t time);

}  // namespace kalvoren::update
