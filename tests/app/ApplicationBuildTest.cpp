/*
 * Ties the application's build number to the migrations and to the installed bundle information.
 */
#include <gtest/gtest.h>

#include "app/ApplicationBuild.h"
#include "runtime/BundleInfo.h"
#include "storage/StoreUtils.h"

namespace quillfern {
namespace {

TEST(ApplicationBuildTest, BuildNumberReachesTheNewestMigrationAndTheDictionary) {
  // The last key is the newest migration; a lower build number would leave that entry ahead of the
  // running build.
  EXPECT_GE(applicationBuildNumber(), StoreUtils::migrations.rbegin()->first);
  installApplicationBundleInfo();
  EXPECT_EQ(bundleInfoValue(kBundleShortVersionKey), std::string(applicationVersion()));
  EXPECT_EQ(bundleInfoValue(kBundleVersionKey), std::to_string(applicationBuildNumber()));
  setBundleInfo({});
}

}  // namespace
}  // namespace quillfern
