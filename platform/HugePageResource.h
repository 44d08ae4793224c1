// Memory for large tables read at random, on transparent huge pages where the system offers
// them. A lookup in a table of megabytes spread over 4 KB pages misses the processor's cache
// of page mappings at nearly every step once other work (the store's writing, say) has run in
// between; on 2 MB pages the whole table needs a handful of mappings.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace quillfern::platform {

// Hands out memory from anonymous mappings advised for huge pages, each at least `chunkBytes`
// (rounded up to 2 MB). Nothing goes back to the system before the resource is destroyed, so
// it suits tables built once, or a pool that reuses what its tables give back. Not
// thread-safe: each user keeps its own.
class HugePageResource final : public std::pmr::memory_resource {
 public:
  explicit HugePageResource(std::size_t chunkBytes = kHugePageBytes);
  ~HugePageResource() override;
  HugePageResource(const HugePageResource&) = delete;
  HugePageResource& operator=(const HugePageResource&) = delete;

  static constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

  // The bytes mapped so far.
  std::size_t mappedBytes() const;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  bool carve(std::size_t bytes, std::size_t alignment);

  struct Mapping {
    void* base;
    std::size_t size;
  };
  std::size_t chunkBytes_;
  std::vector<Mapping> mappings_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace quillfern::platform
