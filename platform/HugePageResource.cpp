#include "platform/HugePageResource.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

namespace quillfern::platform {

namespace {

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

HugePageResource::HugePageResource(std::size_t chunkBytes)
    : chunkBytes_(roundUp(std::max(chunkBytes, kHugePageBytes), kHugePageBytes)) {}

HugePageResource::~HugePageResource() {
  for (const auto& m : mappings_) munmap(m.base, m.size);
}

std::size_t HugePageResource::mappedBytes() const {
  std::size_t total = 0;
  for (const auto& m : mappings_) total += m.size;
  return total;
}

bool HugePageResource::carve(std::size_t bytes, std::size_t alignment) {
  if (next_ == nullptr) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(next_);
  const std::size_t pad = (alignment - at % alignment) % alignment;
  if (pad > left_ || bytes > left_ - pad) return false;
  next_ += pad;
  left_ -= pad;
  return true;
}

void* HugePageResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes == 0) bytes = 1;
  if (!carve(bytes, alignment)) {
    constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max() / 2;
    if (bytes > kMost || alignment > kHugePageBytes) throw std::bad_alloc();
    const std::size_t size = roundUp(std::max(bytes, chunkBytes_), kHugePageBytes);
    // A huge page's worth to spare, trimmed off again at both ends: the kernel backs only
    // whole aligned 2 MB ranges with huge pages.
    const std::size_t spare = size + kHugePageBytes;
    void* raw = mmap(nullptr, spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* begin = static_cast<std::byte*>(raw);
    auto* aligned = reinterpret_cast<std::byte*>(
        roundUp(reinterpret_cast<std::uintptr_t>(begin), kHugePageBytes));
    if (aligned > begin) munmap(begin, static_cast<std::size_t>(aligned - begin));
    if (auto* end = aligned + size; end < begin + spare)
      munmap(end, static_cast<std::size_t>(begin + spare - end));
    // Advice only: where huge pages are off the memory works the same on small ones.
    madvise(aligned, size, MADV_HUGEPAGE);
    mappings_.push_back({aligned, size});
    next_ = aligned;
    left_ = size;
    carve(bytes, alignment);  // aligned to 2 MB, so it fits
  }
  void* out = next_;
  next_ += bytes;
  left_ -= bytes;
  return out;
}

}  // namespace quillfern::platform
