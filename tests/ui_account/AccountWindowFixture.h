// The account window's surroundings: the hub fixture's real settings, registry and database,
// an account hub with the local-folders provider (on a scripted folder chooser) and a Google
// provider that records what it is asked, a log of the crawler and alert events the panes
// post, and a sleeper that writes its pauses into the same log instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/EventPayloads.h"
#include "runtime/MainQueue.h"
#include "sync/AuthHandler.h"
#include "tests/sync/HubFixture.h"
#include "ui/account/AccountWindowEnvironment.h"

namespace quillfern::test {

// A Google provider that answers only when the test says so, keeping the sources it was
// asked for.
class SignInProvider : public RecordingProvider {
 public:
  using RecordingProvider::RecordingProvider;
  std::optional<std::string> missingConfiguration() const override { return missingSetting; }
  void addAccount(const Uuid& id, const std::vector<std::int64_t>& sources) override {
    RecordingProvider::addAccount(id, sources);
    std::lock_guard lock(mutex_);
    asked.push_back({id, sources});
  }
  struct Request {
    Uuid id;
    std::vector<std::int64_t> sources;
  };
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return asked;
  }
  std::optional<std::string> missingSetting;  // set before the pane is made

 private:
  std::mutex mutex_;
  std::vector<Request> asked;
};

// The panes' posts, in order, as short texts; the sleeper's pauses go in between.
class PaneEventLog : public QuillfernObserver {
 public:
  void handleEvent(const std::string& name, const std::any& payload) override {
    std::string line = name;
    if (const auto* source = std::any_cast<std::pair<Service, std::int64_t>>(&payload)) {
      line += ":" + source->first.idText() + ":" + std::to_string(source->second);
      std::lock_guard lock(mutex_);
      sourceServices.push_back(source->first);
    } else if (const auto* service = std::any_cast<Service>(&payload)) {
      line += ":" + service->idText();
    } else if (const auto* clear = std::any_cast<AlertClear>(&payload)) {
      line += std::string(":") +
              (clear->type == AlertType::permissionError ? "permissionError" : "other") + ":" +
              clear->originService;
    }
    add(line);
  }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines, {});
  }
  std::vector<Service> sourceServices;  // the records "source_deletion" carried

 private:
  std::mutex mutex_;
  std::vector<std::string> lines;
};

class AccountWindowFixture : public HubFixture {
 protected:
  AccountWindowFixture() {
    google = std::make_shared<SignInProvider>("Google", calls, providerEnvironment());
    auto env = hubEnvironment();
    env.remoteProviders = {google};
    auth = AuthHandler::create(store, llm, env, localOptions(picker));
    for (const char* name : {"source_deletion", "service_deletion", "clear_alerts"})
      hub.addObserver(events, name);
  }
  ~AccountWindowFixture() override { drainMainQueue(); }

  AccountWindowEnvironment environment() {
    AccountWindowEnvironment env;
    env.authHandler = auth;
    env.registry = &registry;
    env.hub = &hub;
    env.analytics = &analytics;
    env.settings = &settings;
    env.sleep = [log = events](std::chrono::milliseconds pause) {
      log->add("sleep:" + std::to_string(pause.count()));
    };
    return env;
  }

  // A linked account, stored at the end of the list.
  Service link(std::int64_t code, std::string name, std::vector<std::int64_t> sources,
               std::int64_t status = 0, std::vector<std::string> folders = {}) {
    Service s;
    s.id = code == 0 ? *Uuid::parse(std::string(kLocalAccountId)) : Uuid::random();
    s.serviceDisplayName = std::move(name);
    s.serviceCode = code;
    s.configuredSources = std::move(sources);
    s.userConfiguredSources = std::move(folders);
    s.serviceStatus = status;
    registry.editServices([&](std::vector<Service>& list) { list.push_back(s); });
    return s;
  }

  // A sign-in of Google that ends now, as the provider's completion would end it.
  void finishGoogle(QuillfernAuthRequestResponse response) {
    auth->forwardAuthResult(response, "Google");
    drainMainQueue();
  }
  static QuillfernAuthRequestResponse granted(const Uuid& id, std::string name,
                                              std::vector<std::int64_t> sources) {
    return {id, 1, std::move(name), true, std::move(sources), {}, ""};
  }

  CallLog calls;
  std::shared_ptr<SignInProvider> google;
  std::shared_ptr<ScriptedPicker> picker = std::make_shared<ScriptedPicker>();
  std::shared_ptr<AuthHandler> auth;
  std::shared_ptr<PaneEventLog> events = std::make_shared<PaneEventLog>();
};

}  // namespace quillfern::test
