#pragma once
// One installation at a time per bundle, in this process and across processes.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace kalvoren::update::install {

inline constexpr std::string_view kInstallationUnderWay = "another installation of this app is under way";

// An exclusive lock on the folder that holds the bundle (a lock on the folder itself, which
// every user who can read it can take: users of a system install cannot make files there),
// held for the object's life. Each lock opens the folder anew, so two threads of one process
// exclude each other too.
class InstallLock {
 public:
  // Fails at once with kInstallationUnderWay while another installation holds it. A folder that
  // cannot be opened for reading, or a file system without locks, gives no lock and no failure.
  static std::expected<InstallLock, std::string> take(const std::filesystem::path& bundle);
  InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kalvoren::update::install
