/*
 * Carries one account addition from the request to the stored record. addAccount chooses the
 * identifier and hands the hub a completion that owns this helper; the hub's answer reaches
 * handleAuthResponse, which edits the registry on success or logs the diagnostic on failure, then
 * calls the screen's callback. The helper must be owned by a shared_ptr, which the create
 * functions ensure.
 */
#include "sync/AccountAdditionHelper.h"

#include "core/EventPayloads.h"
#include "core/LocalAccount.h"
#include "core/ServiceDefinition.h"

namespace quillfern {

// Uses new because the constructor is private and std::make_shared could not reach it.
std::shared_ptr<AccountAdditionHelper> AccountAdditionHelper::create(
    std::shared_ptr<AuthHandler> authHandler, Completion authorizationCallback,
    Environment environment) {
  return std::shared_ptr<AccountAdditionHelper>(new AccountAdditionHelper(
      std::move(authHandler), std::move(authorizationCallback), environment));
}

std::shared_ptr<AccountAdditionHelper> AccountAdditionHelper::create(
    std::shared_ptr<AuthHandler> authHandler, Completion authorizationCallback) {
  return create(std::move(authHandler), std::move(authorizationCallback), Environment{});
}

// A null environment pointer is replaced here once, so later code uses all three unchecked. They
// are not owned and must outlive the helper.
AccountAdditionHelper::AccountAdditionHelper(std::shared_ptr<AuthHandler> authHandler,
                                             Completion callback, Environment environment)
    : authHandler_(std::move(authHandler)),
      authorizationCallback_(std::move(callback)),
      hub_(environment.hub ? environment.hub : &QuillfernNotificationCenter::shared()),
      registry_(environment.registry ? environment.registry : &ServiceRegistry::shared()),
      analytics_(environment.analytics ? environment.analytics : &Analytics::shared()) {}

// Service code 0 gets the same fixed identifier on every addition, and any other code a fresh
// random one. Dereferencing the parse result relies on kLocalAccountId being valid UUID text.
void AccountAdditionHelper::addAccount(std::int64_t serviceCode,
                                       const std::vector<std::int64_t>& sources) {
  // There is one local-folders account: more folders join it.
  const Uuid accountID =
      serviceCode == 0 ? *Uuid::parse(std::string(kLocalAccountId)) : Uuid::random();
  const auto& table = serviceDefinitions();
  const auto row = table.find(serviceCode);
  analytics_->trackEvent("newServiceAddition",
                         row == table.end() ? std::string("unknown") : row->second.provider);
  // Captured by value below, this reference keeps the helper alive until the completion is
  // destroyed, even if the screen drops its own.
  auto self = shared_from_this();
  if (auto hub = authHandler_.lock())
    hub->authorizeAccount(accountID, serviceCode, sources,
                          [self](const QuillfernAuthRequestResponse& response) {
                            self->handleAuthResponse(response);
                          });
  postEvent<events::NewAccountAdditionInit>(*hub_, serviceCode);
}

void AccountAdditionHelper::handleAuthResponse(const QuillfernAuthRequestResponse& response) {
  // Both conditions must hold: a positive status with service code -1 is still logged as a failure
  // and stores nothing.
  if (response.authStatus && response.serviceCode != -1) {
    Service service;
    service.id = response.serviceID;
    service.serviceDisplayName = response.serviceUsername;
    service.serviceCode = response.serviceCode;
    service.configuredSources = response.authorizedSources;
    service.userConfiguredSources = response.userConfiguredSources;
    service.serviceStatus = 0;
    service.isInitialCrawlFinished = false;
    const bool merge = response.serviceCode == 0;
    // One load-merge-save step, so that a crawl recording its times meanwhile loses nothing.
    registry_->editServices(
        [&](std::vector<Service>& list) { list = mergeService(list, service, merge); });
  } else {
    analytics_->logDebugMessage(LogLevel::error, response.diagnosticMessage);
  }
  // Runs after editServices has returned. The test matters because calling an empty std::function
  // throws.
  if (authorizationCallback_) authorizationCallback_(response);
}

}  // namespace quillfern
