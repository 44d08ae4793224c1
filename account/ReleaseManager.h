// Brings the stores on disk up to the running build when a build starts for the first time
// where an earlier one ran: schema migrations of the main database, recrawl marks for builds
// whose crawl state lacked the newer columns, or, after a very old build, a rebuild of the
// database and the vector table. Also records once when, and with which build, the
// application first started here.
//
// Runs on the main thread during start-up, after the single-instance lock is held and before
// the crawler, the search pipeline and the windows exist, so nothing else touches the database
// or the vector table meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/UserData.h"

namespace quillfern {

class SqlStore;

// What one run of the upgrade did.
struct UpgradeReport {
  enum class Step {
    FirstStart,  // no build had run here: bookkeeping only
    Rebuild,     // the last build was too old to migrate: tables and vectors made anew
    Migrate,     // migrations from the last build up to this one
    None,        // the same build again, or an older one than last time
  };
  Step step = Step::None;
  std::vector<std::int64_t> migrationBuilds;  // the migration entries run, in order
  bool recrawlFlagged = false;                // every crawl-state row marked for recrawl

  bool operator==(const UpgradeReport&) const = default;
};

class ReleaseManager {
 public:
  static constexpr std::string_view CURRENT_BUILD = "quillfern_current_build";
  static constexpr std::string_view FIRST_LAUNCH_TIME = "firstLaunchTime";
  static constexpr std::string_view FIRST_BUILD_INSTALLED = "firstBuildInstalled";
  // Builds up to this one kept a schema no migration reaches: their database is rebuilt.
  static constexpr std::int64_t kLastRebuiltBuild = 45;
  // Builds before this one lacked the recrawl column and the newer item fields.
  static constexpr std::int64_t recrawlBuildThreshold = 96;

  // Empties the vector table and restarts its piece numbering (the inference handler's
  // resetEmbeddings).
  using ResetEmbeddings = std::function<void()>;

  // Reads the version and build from the information dictionary, then records the first
  // start if none is recorded. `userData` defaults to the standard settings.
  ReleaseManager(std::shared_ptr<SqlStore> sqlStore, ResetEmbeddings resetEmbeddings);
  ReleaseManager(std::shared_ptr<SqlStore> sqlStore, ResetEmbeddings resetEmbeddings,
                 UserData userData);

  UpgradeReport performUpgradeTasks();
  void recordFirstInstall();

  const std::string& bundleRel() const { return bundleRel_; }
  std::int64_t currentBuildNumber() const { return currentBuildNumber_; }

  // A build number text as the dictionary holds it: decimal with an optional sign; 0 for
  // anything else.
  static std::int64_t parseBuildNumber(std::string_view text);

 private:
  std::string bundleRel_;
  std::shared_ptr<SqlStore> sqlStore_;
  ResetEmbeddings resetEmbeddings_;
  UserData userData_;
  std::int64_t currentBuildNumber_ = 0;
};

}  // namespace quillfern
