// The connectors as plain objects over their own fixtures and imitation services, for the
// rules that every connector keeps: each crawls through its real provider against its
// imitation service on 127.0.0.1, with a handler made anew as at a start of the application.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>

#include "inference/EmbeddingsStore.h"
#include "inference/LLModelHandler.h"
#include "sync/ProviderBase.h"
#include "tests/box/BoxFixture.h"
#include "tests/dropbox/DropboxFixture.h"
#include "tests/fixtures/TinyModels.h"
#include "tests/google/GoogleCrawlFixture.h"
#include "tests/microsoft/MicrosoftCrawlFixture.h"
#include "tests/slack/SlackFixture.h"

namespace quillfern::crawl_rules {

// The handler of a process that quits while an item is being indexed: the stop arrives as the
// item's text reaches it.
class QuittingHandler : public LLModelHandler {
 public:
  using LLModelHandler::LLModelHandler;
  IndexedText indexItem(std::string_view text, const IndexableDocument& document, bool keywordOnly,
                        std::optional<DocumentKeywordRows>* unwritten = nullptr) override {
    shutdownInProgress = true;
    if (onQuit) onQuit();
    return LLModelHandler::indexItem(text, document, keywordOnly, unwritten);
  }
  std::function<void()> onQuit;
};

// A vector store whose every write fails, as on a full disk.
class RefusingVectors : public EmbeddingsStore {
 public:
  using EmbeddingsStore::EmbeddingsStore;
  bool insert(std::uint64_t, std::span<const float>) override { return false; }
  bool insertAll(std::span<const StoredVector>) override { return false; }
};

// One connector with its imitation service and its items.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual const char* name() const = 0;
  // The surroundings, the linked account and the service's items; false: skipped.
  virtual bool start() = 0;
  virtual void finish() = 0;
  virtual void make(std::shared_ptr<LLModelHandler> handler) = 0;
  virtual ProviderBase& provider() = 0;
  virtual std::string table() const = 0;
  virtual bool online() const { return true; }

  // A handler over the connector's stores, with or without the embedding model, made anew
  // as at a start of the application; with `onQuit`, one that quits during each item; with
  // `vectors`, over that vector store instead.
  virtual std::shared_ptr<LLModelHandler> startHandler(
      bool withModel, std::function<void()> onQuit = {},
      std::shared_ptr<EmbeddingsStore> vectors = nullptr) = 0;
  virtual SqlStore& sqlStore() = 0;
  virtual KeywordIndexer& keywordIndexer() = 0;
  virtual EmbeddingsStore& vectorStore() = 0;
  // One crawler cycle later: every source is due again.
  virtual void pass() = 0;
  // A crawler cycle `seconds` later.
  virtual void passAfter(double seconds) = 0;
  // Where the connector's alerts go.
  virtual QuillfernNotificationCenter& events() = 0;
  // The settings file its provider reads.
  virtual UserData& userData() = 0;
};

// The connector fixtures as plain objects, one at a time.
template <typename Fixture, typename Interface = Connector>
class Adapted : public Fixture, public Interface {
 public:
  void TestBody() override {}
  bool start() override {
    Fixture::SetUp();
    return !::testing::Test::IsSkipped() && !::testing::Test::HasFatalFailure();
  }
  void finish() override { Fixture::TearDown(); }

  std::shared_ptr<LLModelHandler> startHandler(bool withModel, std::function<void()> onQuit,
                                               std::shared_ptr<EmbeddingsStore> vectors) override {
    if (!vectors) vectors = this->vectors;
    if (!onQuit) return test::tinyEmbeddingHandler(this->indexer, vectors, this->hub, withModel);
    auto quitting =
        test::tinyEmbeddingHandler<QuittingHandler>(this->indexer, vectors, this->hub, withModel);
    quitting->onQuit = std::move(onQuit);
    return quitting;
  }
  SqlStore& sqlStore() override { return *this->store; }
  KeywordIndexer& keywordIndexer() override { return *this->indexer; }
  EmbeddingsStore& vectorStore() override { return *this->vectors; }
  void pass() override { passAfter(3600); }
  void passAfter(double seconds) override {
    this->clock->advance(seconds);
    static_cast<Interface*>(this)->provider().crawl();
  }
  QuillfernNotificationCenter& events() override { return this->hub; }
  UserData& userData() override { return this->settings; }
};

// A connector whose fixture makes its provider, over the handler given.
template <typename Fixture, typename Interface = Connector>
class FixtureProvided : public Adapted<Fixture, Interface> {
 public:
  void make(std::shared_ptr<LLModelHandler> handler) override {
    this->embedder = std::move(handler);
    this->makeProvider();
  }
  ProviderBase& provider() override { return *Fixture::provider; }
};

// Each connector's provider over its fixture's surroundings, its account linked once (the link
// outlives the providers made anew); the items are the test's.

// Google mail.
template <typename Interface = Connector>
class GoogleMailAdapted : public FixtureProvided<google::test::GoogleCrawlFixture, Interface> {
 public:
  const char* name() const override { return "Google"; }
  bool start() override {
    if (!FixtureProvided<google::test::GoogleCrawlFixture, Interface>::start()) return false;
    this->linkAccount({0});
    return true;
  }
  std::string table() const override { return "GoogleMail"; }
};

// Outlook mail.
template <typename Interface = Connector>
class OutlookMailAdapted : public Adapted<microsoft::test::MicrosoftCrawlFixture, Interface> {
 public:
  const char* name() const override { return "Microsoft"; }
  void make(std::shared_ptr<LLModelHandler> handler) override {
    this->embedder = std::move(handler);
    microsoft::test::MicrosoftCrawlFixture::make();
    if (!linked_) this->link({0});
    linked_ = true;
  }
  ProviderBase& provider() override { return *microsoft::test::MicrosoftCrawlFixture::provider; }
  std::string table() const override { return "MicrosoftMail"; }

 private:
  bool linked_ = false;
};

template <typename Interface = Connector>
class DropboxAdapted : public FixtureProvided<dropbox::test::DropboxFixture, Interface> {
 public:
  const char* name() const override { return "Dropbox"; }
  bool start() override {
    if (!FixtureProvided<dropbox::test::DropboxFixture, Interface>::start()) return false;
    this->linkAccount();
    return true;
  }
  std::string table() const override { return "DropboxFile"; }
};

template <typename Interface = Connector>
class BoxAdapted : public FixtureProvided<box::test::BoxFixture, Interface> {
 public:
  const char* name() const override { return "Box"; }
  bool start() override {
    if (!FixtureProvided<box::test::BoxFixture, Interface>::start()) return false;
    this->linkAccount();
    return true;
  }
  std::string table() const override { return "BoxFile"; }
};

// Slack channels.
template <typename Interface = Connector>
class SlackAdapted : public FixtureProvided<slack::test::SlackFixture, Interface> {
 public:
  const char* name() const override { return "Slack"; }
  bool start() override {
    if (!FixtureProvided<slack::test::SlackFixture, Interface>::start()) return false;
    this->linkAccount({1});
    return true;
  }
  std::string table() const override { return "SlackChannel"; }
};

// The Teams provider over the Microsoft fixture's surroundings, its account linked once (the
// link outlives the providers made anew).
template <typename Interface = Connector>
class TeamsAdapted : public Adapted<microsoft::test::MicrosoftCrawlFixture, Interface> {
 public:
  const char* name() const override { return "Teams"; }
  void finish() override {
    teams.reset();
    Adapted<microsoft::test::MicrosoftCrawlFixture, Interface>::finish();
  }
  void make(std::shared_ptr<LLModelHandler> handler) override {
    auto o = this->options(this->crawlConfiguration());
    o.parseInProcess = true;
    teams =
        std::make_shared<microsoft::TeamsProvider>(this->store, std::move(handler), std::move(o));
    if (linked_) return;
    linked_ = true;
    Service service;
    service.id = Uuid::random();
    service.serviceDisplayName = "ann@contoso.com";
    service.serviceCode = 5;
    service.isInitialCrawlFinished = true;
    service.lastCrawlEndTime = 1'700'000'000;
    this->registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    microsoft::MsalInteractiveResult tokens{"ann@contoso.com", microsoft::test::kAccess, "rt-0",
                                            30 * 86400};
    EXPECT_TRUE(teams->applicationContext()->storeAccount(
        teams->tokenItemName(service.id.toString()), "ann@contoso.com", tokens));
  }
  ProviderBase& provider() override { return *teams; }
  std::string table() const override { return "TeamsMessage"; }

 private:
  std::shared_ptr<microsoft::TeamsProvider> teams;
  bool linked_ = false;
};

}  // namespace quillfern::crawl_rules
