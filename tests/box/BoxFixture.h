// The surroundings of a Box test: the hub fixture's real settings, registry, database and
// vector store, a tiny real embedding model, a keyring of the test's own, the imitation Box
// (FakeBox.h), the manual clock installed for the crawl window, and ICU pinned to a zone west
// of UTC.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <optional>
#include <set>

#include "connectors/box/BoxProvider.h"
#include "tests/box/FakeBox.h"
#include "tests/fixtures/ConnectorFixture.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/fixtures/RecordingHttpServer.h"

namespace quillfern::box::test {

// Lets a test drive one provider against a local server and then read the outcome straight from
// storage. A test scripts the server's replies, links an account, calls makeProvider and crawls;
// the helpers below read back the registry, keyring and rows. Time-outs, session and configuration
// are taken when the provider is made, so a test changes them first and makes a new provider after
// later changes.
inline constexpr const char* kAccount = "5E3B1C2D-4A6F-4B8E-9C0D-1E2F3A4B5C6D";
inline constexpr const char* kClientId = "abcdefghijklmnopqrstuvwxyz012345";
inline constexpr const char* kSecret = "ABCDEFGHIJKLMNOPQRSTUVWXyz012345";

using quillfern::test::AlertLog;

// Passes each call to the inner store, except that writes fail while refuseWrites is set; searches
// and removals still go through. The inner store must be set before the first call that reaches
// it.
class RefusingStore : public platform::SecretStore {
 public:
  std::expected<void, platform::SecretError> store(const platform::SecretAttributes& a,
                                                   std::string_view l, const Bytes& s) override {
    // Refused before the inner store is touched, so the secret saved earlier stays as it was.
    if (refuseWrites) return std::unexpected(platform::SecretError::failed);
    return inner->store(a, l, s);
  }
  std::expected<std::vector<platform::SecretRecord>, platform::SecretError> search(
      const platform::SecretAttributes& a) override {
    return inner->search(a);
  }
  std::expected<std::size_t, platform::SecretError> removeExact(
      const platform::SecretAttributes& a) override {
    return inner->removeExact(a);
  }
  std::shared_ptr<platform::SecretStore> inner;
  std::atomic<bool> refuseWrites{false};
};

class BoxFixture : public quillfern::test::ConnectorFixture<BoxProvider> {
 protected:
  BoxFixture() : ConnectorFixture("QuillfernBoxTest") {}

  void TearDown() override {
    // Lifted before the base class tears down, so a refusal set by a test cannot reach its
    // clean-up.
    if (keychain) secrets->refuseWrites = false;
    ConnectorFixture::TearDown();
  }
  // The keyring behind a store that can be told to refuse writes.
  std::shared_ptr<platform::SecretStore> keyringStore() override {
    secrets->inner = ConnectorFixture::keyringStore();
    return secrets;
  }

  BoxConfiguration configuration() {
    BoxConfiguration c;
    c.apiHost = box.baseURL();
    // Both hosts are the one server, so token and data requests share its request log and are told
    // apart by path.
    c.accountHost = box.baseURL();
    c.clientId = kClientId;
    c.clientSecret = kSecret;
    c.websiteAddress = "https://maker.example";
    return c;
  }

  BoxProvider& makeProvider(SignInWindowOpener opener = {}) {
    auto options = providerOptions<BoxProvider::Options>();
    options.configuration = configuration();
    options.requestTimeout = requestTimeout;
    options.refreshTransferTimeout = refreshTransferTimeout;
    options.parseInProcess = true;
    options.session = session;
    options.openSignInWindow = std::move(opener);
    // Runs the task at once on the calling thread, so no main loop is needed.
    options.toMain = [](MainTask task) { task(); };
    provider = std::make_shared<BoxProvider>(store, embedder ? embedder : llm, std::move(options));
    return *provider;
  }

  // A linked Box account with a refresh token Box accepts once.
  void linkAccount(const char* id = kAccount, const std::string& name = "ann@example.com") {
    addAccount(id, BoxProvider::kServiceCode, {0}, name);
    keychain->saveToken(std::string_view(box.grantRefreshToken()), id);
  }
  std::optional<Service> account(const char* id = kAccount) {
    // The id must be a well-formed UUID, as the parsed result is dereferenced directly.
    return registry.findService(*Uuid::parse(id));
  }
  std::string storedToken(const char* id = kAccount) {
    auto bytes = keychain->loadToken(id);
    // A token that cannot be loaded reads as an empty string.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  // Empty means no row, which differs from a row whose status is 0.
  std::optional<std::int32_t> status(const std::string& id, const char* acct = kAccount) {
    auto row = store->getBoxFile(acct, id);
    return row ? std::optional<std::int32_t>(row->status) : std::nullopt;
  }
  std::vector<std::string> rows(const char* acct = kAccount) {
    // Ids sort as text: r0, r1100, r500.
    return store->queryStrings("SELECT id FROM BoxFile WHERE account = ? ORDER BY id", {acct});
  }
  std::vector<std::string> pieces(const std::string& id) { return pieceTexts(id); }

  quillfern::test::IcuDefaults icu{"en_US", "America/Los_Angeles"};
  ScopedClock scopedClock{clock};
  FakeBox box;
  std::shared_ptr<RefusingStore> secrets = std::make_shared<RefusingStore>();
  std::chrono::milliseconds requestTimeout{10000};
  std::chrono::milliseconds refreshTransferTimeout{20000};
};

}  // namespace quillfern::box::test
