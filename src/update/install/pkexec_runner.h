#pragma once
// Administrator rights on Linux through polkit: `pkexec /bin/sh -c COMMAND`. No toolkit code; the
// caller is a worker thread, so waiting here blocks no window.
#include <string>

#include "update/install/privileged_runner.h"

namespace kalvoren::update::install {

class PkexecRunner final : public PrivilegedRunner {
 public:
  // `program` is looked up on the executable search path.
  explicit PkexecRunner(std::string program = "pkexec") : program_(std::move(program)) {}
  std::expected<void, std::string> run_as_administrator(const std::string& command, std::stop_token stop) override;

 private:
  std::string program_;
};

}  // namespace kalvoren::update::install
