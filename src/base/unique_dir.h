#pragma once
// A directory stream closed with its owner.
#include <dirent.h>

#include <memory>

namespace kalvoren::base {

struct DirClose {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

using UniqueDir = std::unique_ptr<DIR, DirClose>;

}  // namespace kalvoren::base
