#include "account/ReleaseManager.h"

#include <charconv>
#include <utility>

#include "runtime/BundleInfo.h"
#include "runtime/Clock.h"
#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"

namespace quillfern {

std::int64_t ReleaseManager::parseBuildNumber(std::string_view text) {
  // from_chars takes a "-" but no "+"; one leading sign of either kind is allowed.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

ReleaseManager::ReleaseManager(std::shared_ptr<SqlStore> sqlStore, ResetEmbeddings resetEmbeddings)
    : ReleaseManager(std::move(sqlStore), std::move(resetEmbeddings), UserData()) {}

ReleaseManager::ReleaseManager(std::shared_ptr<SqlStore> sqlStore, ResetEmbeddings resetEmbeddings,
                               UserData userData)
    : bundleRel_(bundleInfoValue(kBundleShortVersionKey).value_or("")),
      sqlStore_(std::move(sqlStore)),
      resetEmbeddings_(std::move(resetEmbeddings)),
      userData_(std::move(userData)),
      currentBuildNumber_(parseBuildNumber(bundleInfoValue(kBundleVersionKey).value_or("0"))) {
  recordFirstInstall();
}

UpgradeReport ReleaseManager::performUpgradeTasks() {
  const std::string storedRelease = userData_.getCurrentRelease();
  const std::int64_t storedBuild = userData_.getInt(CURRENT_BUILD).value_or(0);
  const std::int64_t current = currentBuildNumber_;
  UpgradeReport report;

  if (storedRelease.empty()) {
    report.step = UpgradeReport::Step::FirstStart;
  } else if (storedBuild <= kLastRebuiltBuild) {
    report.step = UpgradeReport::Step::Rebuild;
    sqlStore_->dropAllTables();
    sqlStore_->createTables();
    sqlStore_->registerLevenshteinFunction();
    if (resetEmbeddings_) resetEmbeddings_();
  } else if (storedBuild < current) {
    report.step = UpgradeReport::Step::Migrate;
    for (auto it = StoreUtils::migrations.lower_bound(storedBuild);
         it != StoreUtils::migrations.end() && it->first <= current; ++it) {
      report.migrationBuilds.push_back(it->first);
    }
    // Failing statements are skipped: a column that already exists is the common case, and
    // the build is advanced below either way, so a statement is never tried twice.
    sqlStore_->runMigrations(storedBuild, current);
    // After the migrations, because the entry of build 96 adds the recrawl column to the
    // older tables.
    if (storedBuild < recrawlBuildThreshold) {
      for (const auto table : StoreUtils::allTables) sqlStore_->flagRecrawl(table, "");
      report.recrawlFlagged = true;
    }
  }

  userData_.setCurrentRelease(bundleRel_);
  (void)userData_.setInt(CURRENT_BUILD, current);
  userData_.migrateLegacyTokens();
  return report;
}

void ReleaseManager::recordFirstInstall() {
  // A value of any kind counts as recorded: the first start is never rewritten.
  if (!userData_.contains(FIRST_LAUNCH_TIME)) {
    (void)userData_.setDouble(FIRST_LAUNCH_TIME, currentClock()->now());
  }
  if (!userData_.contains(FIRST_BUILD_INSTALLED)) {
    (void)userData_.setInt(FIRST_BUILD_INSTALLED, currentBuildNumber_);
  }
}

}  // namespace quillfern
