#include "update/restart/relaunch.h"

#include "update/bundle/bundle_info.h"
#include "update/restart/detached_start.h"

namespace kalvoren::update {

bool relaunch(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  // This platform has no launcher that opens a bundle ("open -n B --args ..."), so the bundle's
  // own program is started directly.
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  if (macos.filename() == "MacOS" && contents.filename() == "Contents") {
    const std::filesystem::path bundle = contents.parent_path();
    if (const auto name = bundle_executable_name(bundle); name && !name->empty())
      if (start_detached(bundle / "Contents" / "MacOS" / *name, args)) return true;
  }
  return start_detached(executable, args);
}

}  // namespace kalvoren::update
