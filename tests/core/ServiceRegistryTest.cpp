// The registry of linked accounts on a real settings file and a private event hub.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/AlertDefinition.h"
#include "core/LocalAccount.h"
#include "core/QuillfernAuthRequestResponse.h"
#include "core/ServiceDefinition.h"
#include "core/ServiceRegistry.h"
#include "core/StoredServiceList.h"
#include "platform/Base64.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/QuillfernEventReceiver.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// Each call draws a new random id, so two accounts with the same name and code are still different
// accounts. The crawl times are left unset.
Service account(std::string name, std::int64_t code = 1) {
  Service s;
  s.id = Uuid::random();
  s.serviceDisplayName = std::move(name);
  s.serviceCode = code;
  s.configuredSources = {0, 1};
  return s;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Runs a registry on a settings file in a temporary folder, with its own notification hub, a clock
// set by hand and an analytics sink that collects events in memory. Tests act through the registry
// and then check the stored value, the alerts on the hub or the log lines.
class ServiceRegistryTest : public ::testing::Test {
 protected:
  // A missing key reads as no bytes. storedJson parses what it gets here, so it needs a value to
  // have been stored first.
  Bytes storedBytes() { return settings_.getData(kConfiguredServicesKey).value_or(Bytes{}); }
  Json storedJson() {
    Bytes bytes = storedBytes();
    return Json::parse(std::string(bytes.begin(), bytes.end()));
  }

  // The remote log lines sent so far, as "level: message".
  std::vector<std::string> logLines() {
    // The sink below appends to the same list under this mutex, and some tests call the registry
    // from several threads.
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
  // The order of these members matters: the settings need the folder, the analytics need the
  // settings, the clock and the event list, and the registry needs all of them. Being declared
  // last, the registry is also destroyed first.
  UserData settings_{dir_ / "settings.json"};
  QuillfernNotificationCenter hub_;
  // The half second lets CrawlTimes show that the current time is truncated to 1,700,000,000 and
  // not rounded up.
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
  // An id that names no account is not pending, whereas a known account without the first-crawl
  // flag is (see InitialCrawlPending).
  EXPECT_FALSE(registry_.isInitialCrawlPending("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

TEST_F(ServiceRegistryTest, SavedListLoadsBackAndLookupsFindIt) {
  Service local = account("This computer", 0);
  // Replaces the random id with the fixed one of the local account, whose upper-case text is
  // checked in the stored form below.
  local.id = *Uuid::parse(kLocalAccountId);
  local.userConfiguredSources = {"/home/ann/Documents"};
  Service google = account("ann@example.com", 1);
  Service google2 = account("bob@example.com", 1);
  registry_.saveServices({google, local, google2});

  EXPECT_EQ(registry_.loadServices(), (std::vector<Service>{google, local, google2}));
  EXPECT_EQ(registry_.findService(google2.id), google2);
  EXPECT_EQ(registry_.localService(), local);
  // Ids come back in list order; the local account between the two has code 0 and is skipped.
  EXPECT_EQ(registry_.serviceIDsWithCode(1),
            (std::vector<std::string>{google.idText(), google2.idText()}));
  EXPECT_EQ(registry_.displayNameOfService(google.idText()), "ann@example.com");
  EXPECT_EQ(registry_.configuredSourcesOfService(google.idText()),
            (std::vector<std::int64_t>{0, 1}));
  // Account id texts are compared exactly: the lower-case form names no account.
  std::string lower = google.idText();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // For an unknown id the name is absent, but the sources are an empty list, so a caller can't
  // tell from the list alone whether the account exists.
  EXPECT_FALSE(registry_.displayNameOfService(lower).has_value());
  EXPECT_TRUE(registry_.configuredSourcesOfService(lower).empty());

  // The stored form is a compact array with upper-case ids and the in-memory first-crawl flag.
  Json stored = storedJson();
  ASSERT_TRUE(stored.is_array());
  // Index 1 is the local account, since the list was saved as google, local, google2.
  EXPECT_EQ(stored[1]["id"], "D142FC48-4D94-4E09-B888-113495A4874A");
  EXPECT_EQ(stored[0]["isInitialCrawlFinished"], false);
  // An unset optional leaves its key out of the record and is not written as null.
  EXPECT_FALSE(stored[0].contains("lastCrawlStartTime"));
}

// An absent first-crawl flag means something other than false, so a load and save must not fill it
// in. The record also has a lower-case id, which is written back in upper case, and a key the
// registry doesn't know, which must not stop it from loading.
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

// The stored JSON of three linked accounts, as the registry writes it.
std::string threeAccountsText() {
  // withSecondRecord relies on this layout: the id is the first key of a record, and a record ends
  // in a brace followed by a comma.
  return R"([{"id":"11111111-1111-4111-8111-111111111111","serviceDisplayName":"ann@example.com",)"
         R"("serviceCode":1,"configuredSources":[0],"userConfiguredSources":[],"serviceStatus":0},)"
         R"({"id":"22222222-2222-4222-8222-222222222222","serviceDisplayName":"bob@example.com",)"
         R"("serviceCode":2,"configuredSources":[],"userConfiguredSources":[],"serviceStatus":0},)"
         R"({"id":"33333333-3333-4333-8333-333333333333","serviceDisplayName":"cy@example.com",)"
         R"("serviceCode":6,"configuredSources":[],"userConfiguredSources":[],"serviceStatus":0}])";
}

// The text with the second account's record replaced by `record`.
std::string withSecondRecord(const std::string& record) {
  std::string text = threeAccountsText();
  const auto begin = text.find("{\"id\":\"2222");
  // The search stops at the closing brace of the second record. Adding 1 takes the brace into the
  // replaced range and leaves the comma, so the list around the new record stays well formed.
  const auto end = text.find("},", begin) + 1;
  return text.replace(begin, end - begin, record);
}

// Builds the stored form of a byte value, an object whose "$data" member holds Base64. The damage
// can then sit in the decoded text while the layers around it stay intact.
Json byteValue(const std::string& text) {
  return Json{{"$data", platform::base64Encode(bytesOf(text))}};
}

// A damaged "configuredServices" at every layer: the records that can be read load, nothing
// stored is written over by the reads and crawl-time records that change none of them, a copy
// of the value is kept beside the settings file, adding an account works from what could be
// read, and one alert and one log line say so.
TEST_F(ServiceRegistryTest, ADamagedValueKeepsItsAccountsAndIsNeverLost) {
  const std::string good = platform::base64Encode(bytesOf(threeAccountsText()));
  std::string stray = good;
  // "!" is not a Base64 character. The decoder is expected to pass over it, so that row still
  // yields all three accounts.
  stray.insert(good.size() / 2, "!");
  const std::vector<std::string> all = {"ann@example.com", "bob@example.com", "cy@example.com"};
  const std::vector<std::string> notBob = {"ann@example.com", "cy@example.com"};
  // Rows go from the outer layer inwards: the kind of value, its Base64, its JSON, then a single
  // record. In the row with cut Base64, 12 characters stand for at most 9 bytes, so the cut falls
  // inside the third record and the first two still load.
  const struct {
    const char* name;
    Json stored;
    std::vector<std::string> readable;
    // True where the record is well-formed JSON but no valid account, so it can be carried along
    // as it stands. Where the JSON itself is broken there is no whole record to carry, and the
    // copy beside the settings file is what preserves it.
    bool keptInList;  // the records that fail stay in the list through edits
  } kCases[] = {
      // The value's kind.
      {"$data a number", Json{{"$data", 42}}, {}, false},
      {"a plain string", Json("not a list"), {}, false},
      {"the list's JSON as a text", Json(threeAccountsText()), all, false},
      {"the list stored as plain JSON", Json::parse(threeAccountsText()), all, false},
      {"an extra member", Json{{"$data", good}, {"kind", "data"}}, all, false},
      {"null", Json(nullptr), {}, false},
      // Its Base64.
      {"Base64 cut", Json{{"$data", good.substr(0, good.size() - 12)}},
       {"ann@example.com", "bob@example.com"}, false},
      {"Base64 with a stray character", Json{{"$data", stray}}, all, false},
      // Its JSON.
      {"one record's JSON cut",
       byteValue(withSecondRecord(R"({"id":"22222222-2222-4222-8222-222222222222","serv)")),
       notBob, false},
      {"not JSON", byteValue("\x01\x02garbage"), {}, false},
      {"an object, not a list", byteValue(R"({"id":"x"})"), {}, false},
      // One record.
      {"serviceCode of the wrong type",
       byteValue(withSecondRecord(
           R"({"id":"22222222-2222-4222-8222-222222222222","serviceDisplayName":"bob",)"
           R"("serviceCode":"2","configuredSources":[],"userConfiguredSources":[],)"
           R"("serviceStatus":0})")),
       notBob, true},
      {"an id that is no UUID",
       byteValue(withSecondRecord(
           R"({"id":"bob","serviceDisplayName":"bob","serviceCode":2,"configuredSources":[],)"
           R"("userConfiguredSources":[],"serviceStatus":0})")),
       notBob, true},
      {"a record without serviceStatus",
       byteValue(withSecondRecord(
           R"({"id":"22222222-2222-4222-8222-222222222222","serviceDisplayName":"bob",)"
           R"("serviceCode":2,"configuredSources":[],"userConfiguredSources":[]})")),
       notBob, true},
      {"a crawl time as a fraction",
       byteValue(withSecondRecord(
           R"({"id":"22222222-2222-4222-8222-222222222222","serviceDisplayName":"bob",)"
           R"("serviceCode":2,"configuredSources":[],"userConfiguredSources":[],)"
           R"("serviceStatus":0,"lastCrawlStartTime":1.5})")),
       notBob, true},
  };
  const auto names = [](const std::vector<Service>& services) {
    std::vector<std::string> out;
    for (const auto& s : services) out.push_back(s.serviceDisplayName);
    return out;
  };
  // Looks the copies up by the start of their name, since the rest differs from one damaged value
  // to another.
  const auto copies = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename().string().starts_with("configuredServices-unreadable-"))
        out.push_back(entry.path());
    return out;
  };
  auto receiver = std::make_shared<QuillfernEventReceiver<AlertDefinition>>("new_alert");
  // One receiver serves all the rows and keeps counting, so each row compares with the count it
  // started from.
  hub_.addObserver(receiver, "new_alert");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Copies and events from the previous row would spoil the counts of exactly one copy and one
    // log line below.
    for (const auto& copy : copies()) std::filesystem::remove(copy);
    {
      std::lock_guard lock(eventsMutex_);
      events_.clear();
    }
    const int alertsBefore = receiver->changeCount();
    // With a new registry, nothing that one remembers from an earlier row, such as damage it has
    // already reported, can affect this one.
    ServiceRegistry registry(settings_, hub_, analytics_);  // a fresh run
    ASSERT_TRUE(settings_.setJson(kConfiguredServicesKey, c.stored));

    // This first read has to return what is readable and also set off the copy, the alert and the
    // log line checked further down.
    EXPECT_EQ(names(registry.loadServices()), c.readable);
    // Crawl-time records of accounts that could not be read change nothing read: no write.
    const std::string unread = "22222222-2222-4222-8222-222222222222";
    // The id is that of the second account, the one damaged in most rows. Where it was not read,
    // these three calls find no account to change.
    registry.recordServiceCrawlTime(unread, true, 5, true);
    registry.setServiceStatus(*Uuid::parse(unread), 1);
    registry.setInitialCrawlFinished(unread, true, true);
    // In rows where the second account is readable, the calls above do change its record and the
    // list may be rewritten, so the stored value is compared only in the others.
    if (std::find(c.readable.begin(), c.readable.end(), "bob@example.com") == c.readable.end()) {
      EXPECT_EQ(settings_.getJson(kConfiguredServicesKey), c.stored);
    }

    // The copy is a settings file of that one key, as it was.
    auto kept = copies();
    // One copy, although the value has been read several times by now.
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream in(kept[0]);
    EXPECT_EQ(Json::parse(in), (Json{{"configuredServices", c.stored}}));
    // The mask leaves the read, write and execute bits, so 0600 means that group and others have
    // no access to the copied account data.
    EXPECT_EQ(std::filesystem::status(kept[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));

    // Adding an account works from the records that could be read.
    Service dee = account("dee@example.com", 3);
    ASSERT_TRUE(registry.editServices([&](auto& list) { list.push_back(dee); }));
    auto expected = c.readable;
    expected.push_back("dee@example.com");
    EXPECT_EQ(names(registry.loadServices()), expected);
    // storedJson reads the value as bytes, so this also shows that the edit wrote the list in its
    // usual form, even where the row began with a number or a plain string.
    const Json list = storedJson();
    ASSERT_TRUE(list.is_array());
    // With one unreadable record kept, the first three-account row of that kind stores ann, cy,
    // dee and the kept record: 4 entries against 3 readable names.
    EXPECT_EQ(list.size(), expected.size() + (c.keptInList ? 1 : 0));
    if (c.keptInList) {
      // Kept records go after the readable ones, so this one ends up behind the account just
      // added.
      EXPECT_EQ(list.back()["serviceDisplayName"], "bob");
    }
    kept = copies();
    ASSERT_EQ(kept.size(), 1u) << "the edit kept the copy and made no other";
    std::ifstream again(kept[0]);
    // The copy must still hold the damaged value and not the list the edit has just written.
    EXPECT_EQ(Json::parse(again), (Json{{"configuredServices", c.stored}}));

    // One alert covers the loads, the three crawl-time calls and the edit together, so a user
    // isn't told again at each access.
    EXPECT_EQ(receiver->changeCount(), alertsBefore + 1);
    const auto alert = receiver->payload();
    EXPECT_EQ(alert.type, AlertType::readFailure);
    // The alert ends with the path of the copy, which tells the user where the old value is.
    EXPECT_EQ(alert.alertText, ServiceRegistry::kUnreadableText + kept[0].string());
    EXPECT_EQ(logLines(), std::vector<std::string>{"warn: Error reading config"});
  }
}

// A damaged value whose copy cannot be written is left exactly as it is: every edit that would
// write over it is refused, and the alert says that no copy was kept.
TEST_F(ServiceRegistryTest, ADamagedValueWithoutItsCopyIsNotWrittenOver) {
  auto receiver = std::make_shared<QuillfernEventReceiver<AlertDefinition>>("new_alert");
  hub_.addObserver(receiver, "new_alert");
  const Json stored{{"$data", 42}};
  // The name of the copy follows from the fingerprint of the stored value, so the test can work it
  // out beforehand and put a folder there. The entry "x" inside keeps that folder from being
  // empty, so a file can't simply be renamed over it.
  ASSERT_TRUE(settings_.setJson(kConfiguredServicesKey, stored));
  // The copy's name taken by a folder: it cannot be written.
  std::filesystem::create_directories(registry_.damagedCopyPath(
      StoredServiceList::read(stored).fingerprint) / "x");
  // Reading still answers, with the accounts that could be read, here none. It is writing that is
  // refused.
  EXPECT_TRUE(registry_.loadServices().empty());
  auto edited = registry_.editServices([](auto& list) { list.push_back(account("new")); });
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error(), RegistryError::undecodableStoredList);
  // The stored value is now the sole record of the accounts, so the refused edit must leave it
  // exactly as it was.
  EXPECT_EQ(settings_.getJson(kConfiguredServicesKey), stored);
  // The load and the refused edit share one alert.
  EXPECT_EQ(receiver->changeCount(), 1);
  EXPECT_NE(receiver->payload().alertText.find("no copy"), std::string::npos);
}

TEST_F(ServiceRegistryTest, ASettingsFileThatCannotBeWrittenIsReported) {
  // A regular file where the settings folder should be: every write fails, as on a full disk.
  std::ofstream(dir_ / "blocked") << "x";
  // The path runs through a regular file, so the folder for the settings can't be created.
  UserData blocked(dir_ / "blocked" / "settings.json");
  ServiceRegistry registry(blocked, hub_, analytics_);
  auto edited = registry.editServices([](auto& list) { list.push_back(account("Ann")); });
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error(), RegistryError::writeFailed);
  // Unlike editServices, saveServices hands no result back here, so its failure shows in the log
  // alone.
  registry.saveServices({account("Bob")});
  // After a failed write neither Ann nor Bob may appear: the registry must not show accounts that
  // were not stored.
  EXPECT_TRUE(registry.loadServices().empty());
  // One line for the failed edit and one for the failed save; the load in between adds none.
  EXPECT_EQ(logLines(), std::vector<std::string>(2, "warn: Error writing config"));
}

TEST(MergeService, MatchesByCodeAndNameAndMergesOnlyWhenAsked) {
  Service folders = account("This computer", 0);
  folders.configuredSources = {1};
  folders.userConfiguredSources = {"/a"};
  Service other = account("ann@example.com", 1);
  // Same code and name as folders but a different random id, so a match can't come from the id.
  Service more = account("This computer", 0);
  more.configuredSources = {2};
  more.userConfiguredSources = {"/b"};
  more.serviceStatus = 2;

  // The merged account keeps its place at index 1 and takes the id and status of the new one. The
  // sources are joined with the old ones first: {1} and {2} give {1, 2}.
  auto merged = mergeService({other, folders}, more, true);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], other);
  EXPECT_EQ(merged[1].id, more.id);
  EXPECT_EQ(merged[1].configuredSources, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(merged[1].userConfiguredSources, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(merged[1].serviceStatus, 2);

  // Without merging, the match is replaced whole in the same place, and the old sources 1 and "/a"
  // are gone.
  auto replaced = mergeService({other, folders}, more, false);
  EXPECT_EQ(replaced[1], more);

  // A different name, or below a different code, is no match, so the account is appended and the
  // old one stays.
  Service renamed = more;
  renamed.serviceDisplayName = "Other computer";
  auto appended = mergeService({other, folders}, renamed, true);
  ASSERT_EQ(appended.size(), 3u);
  EXPECT_EQ(appended[2], renamed);

  Service otherCode = more;
  otherCode.serviceCode = 2;
  EXPECT_EQ(mergeService({folders}, otherCode, true).size(), 2u);
}

// In these calls the second argument selects the start or the end time, and the last one allows an
// end to be recorded where none is present yet.
TEST_F(ServiceRegistryTest, CrawlTimes) {
  Service s = account("Ann");
  registry_.saveServices({s});
  const std::string id = s.idText();
  // Reads the account from the registry afresh at each use, so the checks see what was stored and
  // not the local copy.
  auto stored = [&] { return *registry_.findService(s.id); };

  registry_.recordServiceCrawlTime(id, false, 100, false);
  EXPECT_FALSE(stored().lastCrawlEndTime.has_value()) << "an end is not recorded before a first";
  registry_.recordServiceCrawlTime(id, true, 0, true);
  EXPECT_EQ(stored().lastCrawlStartTime, 1'700'000'000) << "0 means now, truncated";
  // Negative times count as "now" just as 0 does.
  registry_.recordServiceCrawlTime(id, false, -4, true);
  EXPECT_EQ(stored().lastCrawlEndTime, 1'700'000'000);
  registry_.recordServiceCrawlTime(id, false, 1'700'000'500, false);
  EXPECT_EQ(stored().lastCrawlEndTime, 1'700'000'500) << "a present end is refreshed";
  // An unknown id must neither change an account nor add one.
  registry_.recordServiceCrawlTime("no-such-account", true, 7, true);
  EXPECT_EQ(registry_.loadServices(), std::vector<Service>{stored()});

  // Past 2038 the time is held at the largest value the field can keep.
  clock_->set(4'000'000'000.0);
  registry_.recordServiceCrawlTime(id, true, 0, true);
  EXPECT_EQ(stored().lastCrawlStartTime, std::numeric_limits<std::int32_t>::max());
}

// A start that is absent or 0 means never crawled, even with an end of 100. With a start, an
// absent or 0 end means the first crawl is running, and an end before the start means a later one
// is. An end equal to the start counts as finished. Negative times are compared like others: -10
// lies before -5.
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
    // The full list keeps the order of the stored accounts.
    EXPECT_EQ(p.all[i], services[i].id);
    // Each account is checked against all three lists, both for being in the expected one and for
    // being missing from the others.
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
    // The query may itself write. An end time shows that a first crawl has finished, so the flag
    // is then stored as true; with no end time the flag stays as it was, absent or false.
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
    // This call has to come before the check of the stored flag, because it is what writes the
    // flag.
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

  // The third argument suppresses the alert; the second is the value to store.
  registry_.setInitialCrawlFinished(ann.idText(), true, false);
  // Stops the test here if no alert came, since the checks below read its payload.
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
  // Still stores the flag, setting it back to false, which is the value expected for Ann at the
  // end.
  registry_.setInitialCrawlFinished(ann.idText(), false, false);     // not finished
  registry_.setInitialCrawlFinished(unnamed.idText(), true, false);  // no name to show
  registry_.setInitialCrawlFinished("no-such-account", true, false);
  // None of the four calls above may add an alert, though those naming a stored account still
  // write its flag.
  EXPECT_EQ(receiver->changeCount(), 1);
  EXPECT_EQ(registry_.findService(ann.id)->isInitialCrawlFinished, false);
  EXPECT_EQ(registry_.findService(unnamed.id)->isInitialCrawlFinished, true);
}

TEST_F(ServiceRegistryTest, ServiceStatus) {
  Service s = account("Ann");
  registry_.saveServices({s});
  const Bytes before = storedBytes();
  // 3 and -1 are not known statuses, so the stored bytes must stay the same.
  registry_.setServiceStatus(s.id, 3);
  registry_.setServiceStatus(s.id, -1);
  EXPECT_EQ(storedBytes(), before);
  // A valid status for an unknown id changes no account either.
  registry_.setServiceStatus(Uuid::random(), 1);
  EXPECT_EQ(registry_.loadServices(), std::vector<Service>{s});
  registry_.setServiceStatus(s.id, 1);
  EXPECT_EQ(registry_.findService(s.id)->serviceStatus, 1);
}

// Each side makes many small edits to the same stored list, and each edit rewrites all of it. At
// the end there must be 61 accounts, the first with both times at 60, the crawler's last round.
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
      // The names are all different, so each merge appends an account. A failed assertion here
      // leaves just the lambda, so both threads are still joined.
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
  // Written by the crawler thread and polled by the edit, hence atomic.
  std::atomic<bool> crawlerDone{false};
  // Declared outside the edit because it has to be joined after the edit returns. Joining inside
  // would never finish: the crawler waits for the edit, and the edit would wait for the crawler.
  std::thread crawler;
  ASSERT_TRUE(registry_.editServices([&](std::vector<Service>& list) {
    crawler = std::thread([&] {
      registry_.recordServiceCrawlTime(crawled.idText(), true, 42, true);
      crawlerDone = true;
    });
    // Give the crawler every chance to finish now; a serialized registry keeps it waiting.
    for (int i = 0; i < 200 && !crawlerDone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The record call must still be waiting, as this edit has not returned.
    EXPECT_FALSE(crawlerDone);
    list.push_back(added);
  }));
  // The crawl start is written only after the edit has ended, so the list is read once the thread
  // is done.
  crawler.join();
  auto services = registry_.loadServices();
  ASSERT_EQ(services.size(), 2u);
  // Both changes are present: the waiting call worked on the list that already held the added
  // account and did not put back an older one.
  EXPECT_EQ(services[0].lastCrawlStartTime, 42);
  EXPECT_EQ(services[1].id, added.id);
}

// A failed sign-in still yields a complete response, with a code of -1, which belongs to no
// service definition, and with no user name or sources that a caller could take for a granted
// account.
TEST(QuillfernAuthRequestResponse, AFailureGrantsNothing) {
  auto a = QuillfernAuthRequestResponse::failure("Sign-in was cancelled");
  auto b = QuillfernAuthRequestResponse::failure("Sign-in was cancelled");
  EXPECT_NE(a.serviceID, b.serviceID);  // a fresh identifier each time
  EXPECT_EQ(a.serviceCode, -1);
  EXPECT_FALSE(a.authStatus);
  EXPECT_TRUE(a.serviceUsername.empty() && a.authorizedSources.empty() &&
              a.userConfiguredSources.empty());
  EXPECT_EQ(a.diagnosticMessage, "Sign-in was cancelled");
}

// Codes run from 0 to 6, so 7 and -1 have no name. Stored accounts refer to these tables by
// number, which means that renumbering an entry would change what existing accounts stand for.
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
  // The absence of 3 agrees with the ServiceStatus test, where setting status 3 changes nothing.
  EXPECT_FALSE(serviceStatusDefinitions().contains(3));
}

}  // namespace
}  // namespace quillfern
