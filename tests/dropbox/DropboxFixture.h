// The surroundings of a Dropbox test: the hub fixture's real settings, registry, database and
// vector store, a tiny real embedding model, a keyring of the test's own, the imitation Dropbox
// on 127.0.0.1 and the manual clock installed for the crawl window.
#pragma once

#include <gtest/gtest.h>

#include "connectors/dropbox/DropboxProvider.h"
#include "tests/dropbox/FakeDropbox.h"
#include "tests/fixtures/ConnectorFixture.h"
#include "tests/fixtures/HeldMainTasks.h"
#include "tests/fixtures/IcuDefaults.h"

namespace quillfern::dropbox::test {

inline constexpr const char* kAccount = "5E2B8C1D-7A3F-4B6E-9C0D-1F2E3A4B5C6D";

using quillfern::test::AlertLog;

class DropboxFixture : public quillfern::test::ConnectorFixture<DropboxProvider> {
 protected:
  DropboxFixture() : ConnectorFixture("QuillfernDropboxTest") {}

  void SetUp() override {
    ConnectorFixture::SetUp();
    if (IsSkipped()) return;
    // Each alert notes the Dropbox rows indexed when it came.
    alertLog->indexedRows = [this] {
      return count("SELECT count(*) FROM DropboxFile WHERE status = 2");
    };
  }

  // The embedding model, made once per test that indexes.
  std::shared_ptr<LLModelHandler> indexingModels() {
    if (!embedder) embedder = freshEmbedder();
    return embedder;
  }

  DropboxConfiguration configuration() {
    DropboxConfiguration c;
    c.appKey = "abcdefghijklmno";
    c.authHost = dropbox.baseURL();
    c.apiHost = dropbox.baseURL();
    c.contentHost = dropbox.baseURL();
    c.signInTimeout = std::chrono::seconds(30);
    return c;
  }

  DropboxProvider::Options options(Keychain* chain = nullptr) {
    auto o = providerOptions<DropboxProvider::Options>();
    if (chain) o.keychain = chain;
    o.configuration = configuration();
    o.requestTimeout = requestTimeout;
    o.session = session;
    o.parseInProcess = true;
    o.openBrowser = [this](const std::string& url) {
      std::lock_guard lock(mutex);
      opened.push_back(url);
      return true;
    };
    o.toMain = mainThread.poster();
    return o;
  }

  DropboxProvider& makeProvider(Keychain* chain = nullptr) {
    provider = std::make_shared<DropboxProvider>(store, indexingModels(), options(chain));
    return *provider;
  }

  // A linked Dropbox account signed in as the fake's user.
  void linkAccount(const char* id = kAccount, const std::string& name = "ann@example.com") {
    addAccount(id, 2, {0}, name);
    keychain->saveToken(std::string_view(dropbox.userID), id);
    DropboxTokens{dropbox.accessToken, dropbox.refreshToken}.save(*keychain, dropbox.userID);
  }

  std::optional<Service> account(const char* id = kAccount) {
    return registry.findService(*Uuid::parse(id));
  }

  std::optional<std::int32_t> status(const std::string& id, const char* acct = kAccount) {
    auto row = store->getDropboxFile(acct, id);
    return row ? std::optional<std::int32_t>(row->status) : std::nullopt;
  }
  std::int64_t pieces(const std::string& id) {
    return count("SELECT count(*) FROM Indexing WHERE metadata_id = ?", {id});
  }
  std::string tokenText(const std::string& account) {
    auto bytes = keychain->loadToken(account);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
  }

  // Runs the queued main tasks until `done` holds (at most 30 s).
  bool runMainUntil(const std::function<bool()>& done) { return mainThread.runUntil(done); }

  quillfern::test::IcuDefaults icu{"en_US", "America/Los_Angeles"};
  ScopedClock scopedClock{clock};
  FakeDropbox dropbox;
  // Long beside a loaded machine; no test waits it out.
  std::chrono::milliseconds requestTimeout{60'000};

  quillfern::test::HeldMainTasks mainThread;
  std::mutex& mutex = mainThread.mutex;  // also guards `opened`
  std::condition_variable& changed = mainThread.changed;
  std::vector<std::string> opened;
};

}  // namespace quillfern::dropbox::test
