#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/HugePageResource.h"

namespace quillfern::platform {
namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;

TEST(HugePageResource, BlocksAreAlignedApartAndWritableAcrossMappings) {
  struct Case {
    std::size_t chunk;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;  // bytes, alignment
  };
  const Case cases[] = {
      // Small blocks of every alignment fill one mapping.
      {kMB, {{1, 1}, {3, 2}, {8, 8}, {24, 16}, {100, 64}, {0, 8}, {4096, 4096}}},
      // A block larger than a mapping gets one of its own; the next goes on after it.
      {2 * kMB, {{16, 8}, {5 * kMB + 3, 8}, {32, 32}}},
      // Blocks that just miss the room left start a new mapping.
      {2 * kMB, {{kMB, 8}, {kMB, 8}, {kMB, 8}, {1, 1}, {kMB + 1, 64}}},
  };
  for (const auto& c : cases) {
    HugePageResource memory(c.chunk);
    std::vector<std::pair<std::byte*, std::size_t>> got;
    for (const auto& [bytes, alignment] : c.blocks) {
      auto* p = static_cast<std::byte*>(memory.allocate(bytes, alignment));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << bytes << " " << alignment;
      std::memset(p, 0x5a, bytes);
      got.emplace_back(p, bytes);
    }
    std::sort(got.begin(), got.end());
    for (std::size_t i = 1; i < got.size(); ++i)
      EXPECT_LE(got[i - 1].first + got[i - 1].second, got[i].first) << "blocks overlap";
    EXPECT_EQ(memory.mappedBytes() % HugePageResource::kHugePageBytes, 0u);
    memory.deallocate(got.front().first, got.front().second);  // a no-op, never a fault
  }
}

TEST(HugePageResource, PooledTablesKeepTheirEntriesAndReuseWhatTheyGaveBack) {
  HugePageResource memory;
  std::pmr::unsynchronized_pool_resource pool(&memory);
  std::pmr::unordered_map<std::string, int> newer(&pool), older(&pool);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 5000; ++i) newer.emplace("word-" + std::to_string(round * 5000 + i), i);
    older = std::move(newer);
    newer.clear();
    ASSERT_EQ(older.size(), 5000u);
    EXPECT_EQ(older.at("word-" + std::to_string(round * 5000 + 4999)), 4999);
  }
  // Two generations live at most: what a dropped one held was used again.
  EXPECT_LE(memory.mappedBytes(), 4 * kMB) << memory.mappedBytes();
  auto node = older.extract("word-99999");
  ASSERT_FALSE(node.empty());
  newer.insert(std::move(node));
  EXPECT_EQ(newer.at("word-99999"), 4999);
}

}  // namespace
}  // namespace quillfern::platform
