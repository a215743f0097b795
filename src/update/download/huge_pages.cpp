/*
 * Shrinks a buffer to the 2 MiB blocks lying wholly inside it and gives those to madvise, whose
 * result is ignored.
 */
#include "update/download/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kalvoren::update {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
}

void advise_huge_pages(void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end rounds down, so neighbouring memory is untouched: 3 MiB starting at
  // address 1 MiB gives 2 to 4 MiB.
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace kalvoren::update
