#pragma once
// Large buffers backed by 2 MiB pages. Filling 200 MB of fresh memory in 4 KiB pages costs about
// fifty thousand page faults; in 2 MiB pages, about a hundred.
#include <cstddef>

namespace kalvoren::update {

// Advises the kernel to back the whole 2 MiB blocks inside [data, data + size) with huge pages
// when they are first touched. Advice only: without transparent huge pages nothing changes.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace kalvoren::update
