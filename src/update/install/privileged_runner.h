#pragma once
// Running a shell command with administrator rights; the platform decides how the user is asked.
#include <expected>
#include <stop_token>
#include <string>

namespace kalvoren::update::install {

class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  // Runs `/bin/sh -c command` with administrator rights and waits for it to end. Success only
  // when the shell ended with status 0; otherwise why not (prompt dismissed, status, stopped).
  virtual std::expected<void, std::string> run_as_administrator(const std::string& command, std::stop_token stop) = 0;
};

}  // namespace kalvoren::update::install
