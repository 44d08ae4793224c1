// The surroundings of a Google crawl test: the hub fixture's real settings, registry, database
// and vector store, a tiny real embedding model, a keyring of the test's own, the imitation
// Google on 127.0.0.1, the manual clock installed for the crawl window, and ICU pinned to a
// zone west of UTC and an English locale.
#pragma once

#include <gtest/gtest.h>

#include "connectors/google/GoogleProvider.h"
#include "tests/fixtures/ConnectorFixture.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/google/FakeGoogle.h"

namespace quillfern::google::test {

inline constexpr const char* kAccount = "0B7D6B1E-3C2A-4F5E-9D8C-7A6B5C4D3E2F";
inline constexpr const char* kRefreshToken = "1//stored-refresh";

using quillfern::test::AlertLog;

class GoogleCrawlFixture : public quillfern::test::ConnectorFixture<GoogleProvider> {
 protected:
  GoogleCrawlFixture() : ConnectorFixture("QuillfernGoogleCrawlTest") { embedsFromStart = true; }

  GoogleConfiguration configuration() {
    GoogleConfiguration c;
    c.clientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345";
    c.clientSecret = "GOCSPX-abcdefghijklmnopqrstuvwxyz01";
    c.authEndpoint = google.baseURL();
    c.apiHost = google.baseURL();
    c.docsHost = google.baseURL();
    c.sheetsHost = google.baseURL();
    c.slidesHost = google.baseURL();
    return c;
  }

  GoogleProvider& makeProvider(std::optional<ContentKey> key = ContentKey::none()) {
    auto options = providerOptions<GoogleProvider::Options>();
    options.configuration = configuration();
    options.contentKey = std::move(key);
    options.requestTimeout = requestTimeout;
    options.session = session;
    options.parseInProcess = true;
    provider = std::make_shared<GoogleProvider>(store, embedder, std::move(options));
    return *provider;
  }

  // A linked Google account with a stored refresh token.
  void linkAccount(std::vector<std::int64_t> sources, const char* id = kAccount,
                   const std::string& name = "ann@example.com",
                   const std::string& refreshToken = kRefreshToken) {
    addAccount(id, 1, std::move(sources), name);
    keychain->saveToken(std::string_view(refreshToken), id);
  }

  std::optional<Service> account(const char* id = kAccount) {
    return registry.findService(*Uuid::parse(id));
  }

  std::optional<std::int32_t> mailStatus(const std::string& id, const char* acct = kAccount) {
    auto row = store->getGoogleMail(acct, id);
    return row ? std::optional<std::int32_t>(row->status) : std::nullopt;
  }
  // The opened texts of an item's Indexing rows, by ascending id.
  std::vector<std::pair<std::int64_t, std::string>> pieces(const std::string& id,
                                                           const ContentKey& key = {}) {
    return indexedPieces(id, key);
  }
  std::int64_t chunkKeywordRows(const std::string& id) {
    return count("SELECT count(*) FROM ChunkKeywords WHERE metadata_id = ?", {id});
  }

  quillfern::test::IcuDefaults icu{"en_US", "America/Los_Angeles"};
  ScopedClock scopedClock{clock};
  FakeGoogle google;
  // Long enough for a loaded sanitizer run; the time-out cases set their own, short one.
  // The stall cases set a `session` with a short stall limit.
  std::chrono::milliseconds requestTimeout{10000};
};

}  // namespace quillfern::google::test
