/*
 * Tests a table that maps word keys to values: keys added by the thousand can be looked up again,
 * near misses are absent, and a key added twice keeps one entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/WordKeyTable.h"

namespace quillfern::platform {
namespace {

TEST(WordKeyTable, FindsEveryKeyThroughItsGrowthAndNoOther) {
  // The keys live elsewhere, as a dictionary file's bytes do.
  std::vector<std::string> keys;
  // The vector is filled before the first insert, because a later push_back could move the strings
  // that the table's keys refer to.
  for (int i = 0; i < 5000; ++i) keys.push_back("w" + std::to_string(i));
  WordKeyTable<int> table;
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(table.insert(keys[i], i));
  EXPECT_EQ(table.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    const int* found = table.find(keys[i]);
    ASSERT_NE(found, nullptr) << keys[i];
    EXPECT_EQ(*found, i);
  }
  // Prefixes, extensions and neighbours of present keys, and the empty key.
  for (const std::string absent : {"w", "w5000", "w12x", "x1", "w01", ""})
    EXPECT_EQ(table.find(absent), nullptr) << absent;
}

TEST(WordKeyTable, AKeyAddedAgainKeepsItsFirstValueUnlessReplaced) {
  const std::string key = "geese";
  WordKeyTable<std::string_view> table;
  table.reserve(4);
  EXPECT_TRUE(table.insert(key, "goose"));
  EXPECT_FALSE(table.insert(key, "gander"));
  EXPECT_EQ(*table.find("geese"), "goose");
  // The result tells whether the key was new, so a replacement also returns false.
  EXPECT_FALSE(table.insert(key, "gosling", true));
  EXPECT_EQ(*table.find("geese"), "gosling");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_FALSE(table.insert("", "nothing"));
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace quillfern::platform
