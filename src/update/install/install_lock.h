#pragma once
// One installation at a time per bundle, in this process and across processes.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace kalvoren::update::install {

inline constexpr std::string_view kInstallationUnderWay = "another installation of this app is under way";

// An exclusive lock held for the object's life. Where the user may write the bundle's folder, on
// the folder itself (users of a system install cannot make files there, so it is not this
// case). Where the user may not, the installation goes to root, whose own lock serialises root's
// work; the user's lock is then a file in the user's private runtime folder, so that another
// user, who can open the bundle's folder too, cannot hold it. Each lock opens anew, so two
// threads of one process exclude each other too.
class InstallLock {
 public:
  // Fails at once with kInstallationUnderWay while another installation holds it. A folder that
  // cannot be opened for reading, no private runtime folder, or a file system without locks,
  // gives no lock and no failure.
  static std::expected<InstallLock, std::string> take(const std::filesystem::path& bundle);
  InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kalvoren::update::install
