// Several folders unticked in one save of the account window: each "source_deletion" names a
// folder by its position in the account's list as the event's record holds it (the list
// before the save), and the local provider removes exactly that folder's rows, however many
// removals came before it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/EventPayloads.h"
#include "sync/CrawlerLoop.h"
#include "tests/fixtures/Eventually.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {

using test::SilentNetworkPath;

class FolderRemovalTest : public test::HubFixture {
 protected:
  void SetUp() override {
    auth = AuthHandler::create(store, llm, hubEnvironment(), localOptions());
    auto options = loopOptions();
    options.pathSource = std::make_unique<SilentNetworkPath>();
    loop = std::make_unique<CrawlerLoop>(auth, nullptr, llm, std::move(options));
    loop->start();
  }
  void TearDown() override { loop.reset(); }

  // Grants one folder per name, each holding one file, and crawls them.
  std::vector<std::string> grantFolders(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const auto& name : names) {
      const auto folder = dir / name;
      std::filesystem::create_directories(folder);
      std::ofstream(folder / (name + ".txt")) << "words of " << name;
      auth->localProvider()->handleLocalPathSelection(std::vector{folder});
      linkLocal(auth->localProvider()->dirPaths());
      paths.push_back(std::filesystem::canonical(folder).string());
    }
    crawlOnce();
    return paths;
  }
  // The loop's next cycle, due for the local account: the crawl runs on the loop's thread, as
  // it always does.
  void crawlOnce() {
    ASSERT_TRUE(test::eventually([&] { return clock->waiters() > 0; }));
    const auto done = loop->cycles();
    clock->advance(1801);
    loop->waitForCycles(done + 1);
  }
  bool indexed(const std::string& name) {
    struct stat st {};
    const auto file = dir / name / (name + ".txt");
    if (::stat(file.c_str(), &st) != 0) return false;
    return store->getLocalFile(LocalProvider::fileIdentity(st.st_dev, st.st_ino)).has_value();
  }

  std::shared_ptr<AuthHandler> auth;
  std::unique_ptr<CrawlerLoop> loop;
};

TEST_F(FolderRemovalTest, EachRemovalTakesTheFolderAtItsPositionBeforeTheSave) {
  const struct {
    const char* name;
    std::vector<std::int64_t> removed;
    std::vector<std::string> kept;
  } kCases[] = {
      {"second", {1}, {"a", "c"}},
      {"second and third", {1, 2}, {"a"}},
      {"first and third", {0, 2}, {"b"}},
  };
  const std::vector<std::string> names = {"a", "b", "c"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto prefix = std::string(c.name).substr(0, 1) + std::to_string(c.removed.size());
    std::vector<std::string> folders;
    for (const auto& n : names) folders.push_back(prefix + n);
    const auto paths = grantFolders(folders);
    for (const auto& f : folders) ASSERT_TRUE(indexed(f)) << f;

    // As the pane saves: the events carry the record before the save, then it stores.
    const auto before = registry.localService();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->userConfiguredSources, paths);
    for (auto position : c.removed) postEvent<events::SourceDeletion>(hub, {*before, position});
    loop->waitForRequests();

    std::vector<std::string> left;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (indexed(folders[i])) left.push_back(names[i]);
    }
    EXPECT_EQ(left, c.kept);
    EXPECT_EQ(settings.getAccessPaths().size(), c.kept.size());

    postEvent<events::ServiceDeletion>(hub, *before);
    loop->waitForRequests();
    registry.editServices([](std::vector<Service>& list) { list.clear(); });
  }
}

}  // namespace
}  // namespace quillfern
