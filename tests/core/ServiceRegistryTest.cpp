// The registry of linked accounts on a real settings file and a private event hub.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/AlertDefinition.h"
#include "core/LocalAccount.h"
#include "core/ServiceDefinition.h"
#include "core/ServiceRegistry.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/QuillfernEventReceiver.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

Service account(std::string name, std::int64_t code = 1) {
  Service s;
  s.id = Uuid::random();
  s.serviceDisplayName = std::move(name);
  s.serviceCode = code;
  s.configuredSources = {0, 1};
  return s;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class ServiceRegistryTest : public ::testing::Test {
 protected:
  Bytes storedBytes() { return settings_.getData(kConfiguredServicesKey).value_or(Bytes{}); }
  Json storedJson() {
    Bytes bytes = storedBytes();
    return Json::parse(std::string(bytes.begin(), bytes.end()));
  }

  // The remote log lines sent so far, as "level: message".
  std::vector<std::string> logLines() {
    std::lock_guard lock(eventsMutex_);
    std::vector<std::string> lines;
    for (const auto& e : events_) {
      if (e.name != "logMessage") continue;
      lines.push_back(std::get<std::string>(e.properties.at("logLevel")) + ": " +
                      std::get<std::string>(e.properties.at("message")));
    }
    return lines;
  }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  QuillfernNotificationCenter hub_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000.5);
  ScopedClock scopedClock_{clock_};
  std::mutex eventsMutex_;
  std::vector<AnalyticsEvent> events_;
  Analytics analytics_{settings_, clock_, [this](AnalyticsEvent e) {
                         std::lock_guard lock(eventsMutex_);
                         events_.push_back(std::move(e));
                       }};
  ServiceRegistry registry_{settings_, hub_, analytics_};
};

TEST_F(ServiceRegistryTest, EmptyRegistry) {
  EXPECT_TRUE(registry_.loadServices().empty());
  ServicePartition p = registry_.partitionServicesByCrawlState();
  EXPECT_TRUE(p.all.empty() && p.neverCrawled.empty() && p.firstCrawlRunning.empty() &&
              p.laterCrawlRunning.empty());
  EXPECT_FALSE(registry_.localService().has_value());
  EXPECT_TRUE(registry_.serviceIDsWithCode(1).empty());
  EXPECT_FALSE(registry_.isInitialCrawlPending("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

TEST_F(ServiceRegistryTest, SavedListLoadsBackAndLookupsFindIt) {
  Service local = account("This computer", 0);
  local.id = *Uuid::parse(kLocalAccountId);
  local.userConfiguredSources = {"/home/ann/Documents"};
  Service google = account("ann@example.com", 1);
  Service google2 = account("bob@example.com", 1);
  registry_.saveServices({google, local, google2});

  EXPECT_EQ(registry_.loadServices(), (std::vector<Service>{google, local, google2}));
  EXPECT_EQ(registry_.findService(google2.id), google2);
  EXPECT_EQ(registry_.localService(), local);
  EXPECT_EQ(registry_.serviceIDsWithCode(1),
            (std::vector<std::string>{google.idText(), google2.idText()}));
  EXPECT_EQ(registry_.displayNameOfService(google.idText()), "ann@example.com");
  EXPECT_EQ(registry_.configuredSourcesOfService(google.idText()),
            (std::vector<std::int64_t>{0, 1}));
  // Account id texts are compared exactly: the lower-case form names no account.
  std::string lower = google.idText();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(registry_.displayNameOfService(lower).has_value());
  EXPECT_TRUE(registry_.configuredSourcesOfService(lower).empty());

  // The stored form is a compact array with upper-case ids and the in-memory first-crawl flag.
  Json stored = storedJson();
  ASSERT_TRUE(stored.is_array());
  EXPECT_EQ(stored[1]["id"], "D142FC48-4D94-4E09-B888-113495A4874A");
  EXPECT_EQ(stored[0]["isInitialCrawlFinished"], false);
  EXPECT_FALSE(stored[0].contains("lastCrawlStartTime"));
}

TEST_F(ServiceRegistryTest, MissingOptionalKeysStayAbsentThroughASave) {
  settings_.setData(kConfiguredServicesKey,
                    bytesOf(R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
      "serviceDisplayName":"Ann","serviceCode":3,"configuredSources":[1],
      "userConfiguredSources":[],"serviceStatus":0,"futureKey":{"x":1}}])"));
  auto services = registry_.loadServices();
  ASSERT_EQ(services.size(), 1u);
  EXPECT_FALSE(services[0].isInitialCrawlFinished.has_value());
  EXPECT_FALSE(services[0].lastCrawlStartTime.has_value());
  EXPECT_FALSE(services[0].lastCrawlEndTime.has_value());
  registry_.saveServices(services);
  Json stored = storedJson();
  EXPECT_FALSE(stored[0].contains("isInitialCrawlFinished"));
  EXPECT_FALSE(stored[0].contains("lastCrawlEndTime"));
  EXPECT_EQ(stored[0]["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST_F(ServiceRegistryTest, UndecodableBytesReadAsEmptyAndAreNeverOverwritten) {
  const struct {
    const char* name;
    const char* stored;
  } kCases[] = {
      {"element without serviceStatus",
       R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","serviceDisplayName":"A",
           "serviceCode":1,"configuredSources":[],"userConfiguredSources":[]}])"},
      {"crawl time as a fraction",
       R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","serviceDisplayName":"A",
           "serviceCode":1,"configuredSources":[],"userConfiguredSources":[],
           "serviceStatus":0,"lastCrawlStartTime":1.5}])"},
      {"not JSON", "\x01\x02garbage"},
      {"an object, not an array", R"({"id":"x"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes original = bytesOf(c.stored);
    settings_.setData(kConfiguredServicesKey, original);
    EXPECT_TRUE(registry_.loadServices().empty());
    registry_.recordServiceCrawlTime("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true, 5, true);
    registry_.setServiceStatus(*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), 1);
    registry_.setInitialCrawlFinished("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true, false);
    auto edited = registry_.editServices([](auto& list) { list.push_back(account("new")); });
    ASSERT_FALSE(edited.has_value());
    EXPECT_EQ(edited.error(), RegistryError::undecodableStoredList);
    EXPECT_EQ(storedBytes(), original);
  }
  // One line for every load that met the bytes: four cases of five loads each.
  EXPECT_EQ(logLines(), std::vector<std::string>(4 * 5, "warn: Error reading config"));
}

TEST_F(ServiceRegistryTest, AValueOfAnotherKindIsAnEmptyRegistry) {
  settings_.setString(kConfiguredServicesKey, "[]");
  EXPECT_TRUE(registry_.loadServices().empty());
  EXPECT_TRUE(logLines().empty()) << "another kind of value is silently empty";
  ASSERT_TRUE(registry_.editServices([](auto& list) { list.push_back(account("Ann")); }));
  EXPECT_EQ(registry_.loadServices().size(), 1u);
}

TEST_F(ServiceRegistryTest, ASettingsFileThatCannotBeWrittenIsReported) {
  // A regular file where the settings folder should be: every write fails, as on a full disk.
  std::ofstream(dir_ / "blocked") << "x";
  UserData blocked(dir_ / "blocked" / "settings.json");
  ServiceRegistry registry(blocked, hub_, analytics_);
  auto edited = registry.editServices([](auto& list) { list.push_back(account("Ann")); });
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error(), RegistryError::writeFailed);
  registry.saveServices({account("Bob")});
  EXPECT_TRUE(registry.loadServices().empty());
  EXPECT_EQ(logLines(), std::vector<std::string>(2, "warn: Error writing config"));
}

TEST(MergeService, MatchesByCodeAndNameAndMergesOnlyWhenAsked) {
  Service folders = account("This computer", 0);
  folders.configuredSources = {1};
  folders.userConfiguredSources = {"/a"};
  Service other = account("ann@example.com", 1);
  Service more = account("This computer", 0);
  more.configuredSources = {2};
  more.userConfiguredSources = {"/b"};
  more.serviceStatus = 2;

  auto merged = mergeService({other, folders}, more, true);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], other);
  EXPECT_EQ(merged[1].id, more.id);
  EXPECT_EQ(merged[1].configuredSources, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(merged[1].userConfiguredSources, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(merged[1].serviceStatus, 2);

  auto replaced = mergeService({other, folders}, more, false);
  EXPECT_EQ(replaced[1], more);

  Service renamed = more;
  renamed.serviceDisplayName = "Other computer";
  auto appended = mergeService({other, folders}, renamed, true);
  ASSERT_EQ(appended.size(), 3u);
  EXPECT_EQ(appended[2], renamed);

  Service otherCode = more;
  otherCode.serviceCode = 2;
  EXPECT_EQ(mergeService({folders}, otherCode, true).size(), 2u);
}

TEST_F(ServiceRegistryTest, CrawlTimes) {
  Service s = account("Ann");
  registry_.saveServices({s});
  const std::string id = s.idText();
  auto stored = [&] { return *registry_.findService(s.id); };

  registry_.recordServiceCrawlTime(id, false, 100, false);
  EXPECT_FALSE(stored().lastCrawlEndTime.has_value()) << "an end is not recorded before a first";
  registry_.recordServiceCrawlTime(id, true, 0, true);
  EXPECT_EQ(stored().lastCrawlStartTime, 1'700'000'000) << "0 means now, truncated";
  registry_.recordServiceCrawlTime(id, false, -4, true);
  EXPECT_EQ(stored().lastCrawlEndTime, 1'700'000'000);
  registry_.recordServiceCrawlTime(id, false, 1'700'000'500, false);
  EXPECT_EQ(stored().lastCrawlEndTime, 1'700'000'500) << "a present end is refreshed";
  registry_.recordServiceCrawlTime("no-such-account", true, 7, true);
  EXPECT_EQ(registry_.loadServices(), std::vector<Service>{stored()});

  // Past 2038 the time is held at the largest value the field can keep.
  clock_->set(4'000'000'000.0);
  registry_.recordServiceCrawlTime(id, true, 0, true);
  EXPECT_EQ(stored().lastCrawlStartTime, std::numeric_limits<std::int32_t>::max());
}

TEST_F(ServiceRegistryTest, PartitionByCrawlState) {
  const struct {
    std::optional<std::int32_t> start, end;
    int list;  // 0 never crawled, 1 first crawl running, 2 later crawl running, 3 none
  } kCases[] = {
      {std::nullopt, std::nullopt, 0},
      {0, 100, 0},
      {100, std::nullopt, 1},
      {100, 0, 1},
      {100, 50, 2},
      {100, 100, 3},
      {100, 150, 3},
      {-5, -10, 2},
  };
  std::vector<Service> services;
  for (const auto& c : kCases) {
    Service s = account("a" + std::to_string(services.size()));
    s.lastCrawlStartTime = c.start;
    s.lastCrawlEndTime = c.end;
    services.push_back(s);
  }
  registry_.saveServices(services);
  ServicePartition p = registry_.partitionServicesByCrawlState();
  ASSERT_EQ(p.all.size(), services.size());
  auto in = [](const std::vector<Uuid>& list, const Uuid& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  for (std::size_t i = 0; i < services.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.all[i], services[i].id);
    EXPECT_EQ(in(p.neverCrawled, services[i].id), kCases[i].list == 0);
    EXPECT_EQ(in(p.firstCrawlRunning, services[i].id), kCases[i].list == 1);
    EXPECT_EQ(in(p.laterCrawlRunning, services[i].id), kCases[i].list == 2);
  }
}

TEST_F(ServiceRegistryTest, InitialCrawlPending) {
  const struct {
    const char* name;
    std::optional<bool> finished;
    std::optional<std::int32_t> end;
    bool pending;
    std::optional<bool> storedAfter;
  } kCases[] = {
      {"flag absent", std::nullopt, std::nullopt, true, std::nullopt},
      {"flag false", false, std::nullopt, true, false},
      {"flag true", true, std::nullopt, false, true},
      {"end time present, flag absent", std::nullopt, 50, false, true},
      {"end time 0 still counts", false, 0, false, true},
  };
  auto receiver = std::make_shared<QuillfernEventReceiver<AlertDefinition>>("new_alert");
  hub_.addObserver(receiver, "new_alert");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Service s = account("Ann");
    s.isInitialCrawlFinished = c.finished;
    s.lastCrawlStartTime = 10;
    s.lastCrawlEndTime = c.end;
    registry_.saveServices({s});
    EXPECT_EQ(registry_.isInitialCrawlPending(s.idText()), c.pending);
    EXPECT_EQ(registry_.findService(s.id)->isInitialCrawlFinished, c.storedAfter);
  }
  EXPECT_EQ(receiver->changeCount(), 0) << "the implied first-crawl end raises no alert";
}

TEST_F(ServiceRegistryTest, FinishingTheFirstCrawlRaisesOneAlert) {
  auto receiver = std::make_shared<QuillfernEventReceiver<AlertDefinition>>("new_alert");
  hub_.addObserver(receiver, "new_alert");
  Service ann = account("Ann");
  Service unnamed = account("");
  registry_.saveServices({ann, unnamed});

  registry_.setInitialCrawlFinished(ann.idText(), true, false);
  ASSERT_EQ(receiver->changeCount(), 1);
  AlertDefinition alert = receiver->payload();
  EXPECT_EQ(alert.type, AlertType::actionDone);
  EXPECT_EQ(alert.urgency, AlertUrgency::informational);
  EXPECT_EQ(alert.originService, ann.idText());
  EXPECT_EQ(alert.expires, 0);
  EXPECT_EQ(alert.seen, 0);
  EXPECT_FALSE(alert.badgeIcon);
  EXPECT_TRUE(alert.osNotification);
  EXPECT_EQ(alert.alertTitle, "Ann ready to search!");
  EXPECT_EQ(alert.alertText, "Finished crawling last 6 months for Ann");
  EXPECT_FALSE(alert.ctime || alert.lastUpdate || alert.clickTarget);
  EXPECT_FALSE(alert.id.isNil());
  EXPECT_EQ(registry_.findService(ann.id)->isInitialCrawlFinished, true);

  registry_.setInitialCrawlFinished(ann.idText(), true, true);       // suppressed
  registry_.setInitialCrawlFinished(ann.idText(), false, false);     // not finished
  registry_.setInitialCrawlFinished(unnamed.idText(), true, false);  // no name to show
  registry_.setInitialCrawlFinished("no-such-account", true, false);
  EXPECT_EQ(receiver->changeCount(), 1);
  EXPECT_EQ(registry_.findService(ann.id)->isInitialCrawlFinished, false);
  EXPECT_EQ(registry_.findService(unnamed.id)->isInitialCrawlFinished, true);
}

TEST_F(ServiceRegistryTest, ServiceStatus) {
  Service s = account("Ann");
  registry_.saveServices({s});
  const Bytes before = storedBytes();
  registry_.setServiceStatus(s.id, 3);
  registry_.setServiceStatus(s.id, -1);
  EXPECT_EQ(storedBytes(), before);
  registry_.setServiceStatus(Uuid::random(), 1);
  EXPECT_EQ(registry_.loadServices(), std::vector<Service>{s});
  registry_.setServiceStatus(s.id, 1);
  EXPECT_EQ(registry_.findService(s.id)->serviceStatus, 1);
}

TEST_F(ServiceRegistryTest, ConcurrentEditsLoseNothing) {
  // The crawler records crawl times and statuses while the account window adds accounts; with
  // separate loads and saves one side would drop the other's changes.
  Service crawled = account("crawled");
  registry_.saveServices({crawled});
  constexpr int kRounds = 60;
  std::thread crawler([&] {
    for (int i = 1; i <= kRounds; ++i) {
      registry_.recordServiceCrawlTime(crawled.idText(), true, i, true);
      registry_.recordServiceCrawlTime(crawled.idText(), false, i, true);
    }
  });
  std::thread linker([&] {
    for (int i = 0; i < kRounds; ++i) {
      Service added = account("linked" + std::to_string(i), 4);
      ASSERT_TRUE(
          registry_.editServices([&](auto& list) { list = mergeService(list, added, false); }));
    }
  });
  crawler.join();
  linker.join();
  auto services = registry_.loadServices();
  ASSERT_EQ(services.size(), 1u + kRounds);
  EXPECT_EQ(services[0].lastCrawlStartTime, kRounds);
  EXPECT_EQ(services[0].lastCrawlEndTime, kRounds);
  EXPECT_EQ(registry_.serviceIDsWithCode(4).size(), static_cast<std::size_t>(kRounds));
}

TEST_F(ServiceRegistryTest, AnEditStartedDuringAnotherEditWaitsForIt) {
  // The crawler records a crawl start while the account window is in the middle of adding an
  // account. Had the two not been serialized, the window's save of its older list would drop
  // the crawl start.
  Service crawled = account("crawled");
  registry_.saveServices({crawled});
  Service added = account("added", 6);
  std::atomic<bool> crawlerDone{false};
  std::thread crawler;
  ASSERT_TRUE(registry_.editServices([&](std::vector<Service>& list) {
    crawler = std::thread([&] {
      registry_.recordServiceCrawlTime(crawled.idText(), true, 42, true);
      crawlerDone = true;
    });
    // Give the crawler every chance to finish now; a serialized registry keeps it waiting.
    for (int i = 0; i < 200 && !crawlerDone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(crawlerDone);
    list.push_back(added);
  }));
  crawler.join();
  auto services = registry_.loadServices();
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].lastCrawlStartTime, 42);
  EXPECT_EQ(services[1].id, added.id);
}

TEST(ServiceDefinitions, FixedTables) {
  EXPECT_EQ(serviceDefinitions().size(), 7u);
  EXPECT_EQ(serviceDefinitionName(0), "This computer");
  EXPECT_EQ(serviceDefinitionName(5), "Teams (Enterprise)");
  EXPECT_EQ(serviceDefinitionName(7), std::nullopt);
  EXPECT_EQ(serviceDefinitionName(-1), std::nullopt);
  const auto& local = serviceDefinitions().at(0);
  EXPECT_TRUE(local.userConfigurableSources);
  EXPECT_EQ(local.icon, (ServiceIcon{ServiceIcon::Kind::systemSymbol, "desktopcomputer"}));
  EXPECT_EQ(local.provider, "Local");
  EXPECT_EQ(serviceDefinitions().at(4).sources.at(1), "Drive / Sharepoint");
  EXPECT_EQ(serviceDefinitions().at(3).sources.size(), 3u);
  EXPECT_TRUE(serviceStatusDefinitions().at(1).reauthNeeded);
  EXPECT_EQ(serviceStatusDefinitions().at(2).displayColor, StatusColor::orange);
  EXPECT_FALSE(serviceStatusDefinitions().contains(3));
}

}  // namespace
}  // namespace quillfern
