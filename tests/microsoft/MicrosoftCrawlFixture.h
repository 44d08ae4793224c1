// The Microsoft crawl against the imitation Graph: a provider whose Graph and sign-in
// addresses are the test's server, accounts linked with a cached token, a tiny real
// embedding model, the device's zone pinned to one that is not UTC, and the test's clock as
// the process's clock.
#pragma once

#include "tests/fixtures/IcuDefaults.h"
#include "tests/microsoft/FakeGraph.h"
#include "tests/microsoft/MicrosoftFixture.h"

namespace quillfern::microsoft::test {

inline constexpr const char* kAccess = "at-graph";

class MicrosoftCrawlFixture : public MicrosoftFixture {
 protected:
  MicrosoftCrawlFixture() { embedsFromStart = true; }

  void SetUp() override {
    MicrosoftFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    clock->set(quillfern::test::utcSeconds(2024, 6, 15, 12, 0, 0));
  }

  MicrosoftConfiguration crawlConfiguration() {
    auto c = configuration();
    // Long enough for a loaded sanitizer run: no crawl case waits for a time-out.
    c.requestTimeout = std::chrono::seconds(10);
    return c;
  }

  MicrosoftProvider& make() {
    auto o = options(crawlConfiguration());
    o.parseInProcess = true;
    provider = std::make_shared<MicrosoftProvider>(store, embedder, std::move(o));
    return *provider;
  }

  // A linked account with a cached token that is valid for a month of passes.
  Uuid link(std::vector<std::int64_t> sources, const std::string& user = "ann@contoso.com",
            bool firstPassDone = true, const std::string& access = kAccess,
            std::int64_t expiresIn = 30 * 86400) {
    const Uuid id = Uuid::random();
    Service service;
    service.id = id;
    service.serviceDisplayName = user;
    service.serviceCode = 4;
    service.configuredSources = std::move(sources);
    service.isInitialCrawlFinished = firstPassDone;
    if (firstPassDone) service.lastCrawlEndTime = 1'700'000'000;
    registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    MsalInteractiveResult tokens{user, access, "rt-0", expiresIn};
    EXPECT_TRUE(provider->applicationContext()->storeAccount(provider->tokenItemName(id.toString()),
                                                             user, tokens));
    return id;
  }

  std::vector<std::string> column(const std::string& sql, const std::string& account) {
    return store->queryStrings(sql, {account});
  }
  std::vector<std::string> mailIds(const Uuid& id) {
    return column("SELECT id FROM MicrosoftMail WHERE account = ? ORDER BY id", id.toString());
  }
  std::vector<std::string> eventIds(const Uuid& id) {
    return column("SELECT id FROM MicrosoftCalendar WHERE account = ? ORDER BY id", id.toString());
  }
  std::int64_t status(const std::string& table, const Uuid& account, const std::string& id) {
    const auto rows = store->queryStrings(
        "SELECT CAST(status AS TEXT) FROM " + table + " WHERE account = ? AND id = ?",
        {account.toString(), id});
    return rows.empty() ? -1 : std::stoll(rows.front());
  }
  Service service(const Uuid& id) { return registry.findService(id).value_or(Service{}); }

  // Runs one crawler pass after every source has become due again.
  void pass(double after = 3600) {
    clock->advance(after);
    provider->crawl();
  }

  quillfern::test::IcuDefaults zone{"de_DE", "Europe/Berlin"};
  ScopedClock processClock{clock};
  FakeGraph graph{server};
};

}  // namespace quillfern::microsoft::test
