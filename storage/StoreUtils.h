// Fixed facts about the main database's tables: the crawl-state tables, the schema
// migrations keyed by build number, and the crawl-state table of a provider and source.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern {

class StoreUtils {
 public:
  StoreUtils() = delete;

  // The eleven crawl-state tables, in the order the recrawl flagging walks them.
  static const std::array<std::string_view, 11> allTables;

  // Build number -> the statements that bring a database from the build before it to that
  // build. Each statement fails harmlessly on a database that already has its change.
  static const std::map<int64_t, std::vector<std::string_view>> migrations;

  // The crawl-state table of a provider name (compared exactly) and one of its source
  // numbers; empty for a provider that has no table.
  static std::string_view tableName(std::string_view provider, int64_t source);
};

}  // namespace quillfern
