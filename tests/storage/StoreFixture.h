// A main database in a fresh temporary folder, with small helpers for the storage tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/SqlStore.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern::test {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }

  // Starts over on a new, empty file.
  void fresh() {
    store_.reset();
    dir_ = std::make_unique<TempDir>();
    auto opened = SqlStore::open(*dir_ / "quillfern.db");
    ASSERT_TRUE(opened.has_value());
    store_ = *opened;
  }

  // The number of rows a query counts.
  int64_t count(const std::string& sql, const SqlValues& values = {}) {
    int64_t n = -1;
    store_->queryRows(sql, values, [&](const Statement& r) {
      n = r.int64(0);
      return false;
    });
    return n;
  }

  std::unique_ptr<TempDir> dir_;
  std::shared_ptr<SqlStore> store_;
};

}  // namespace quillfern::test
