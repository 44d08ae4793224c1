// How a screen links an account: it makes one helper per addition and calls `addAccount`; the
// hub starts the sign-in, and when the outcome arrives the helper records the linked account
// (merging new folders into the one local-folders account) and calls the screen back with the
// outcome unchanged. The hub keeps the helper alive through the completion it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/QuillfernAuthRequestResponse.h"
#include "core/ServiceRegistry.h"
#include "runtime/Analytics.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "sync/AuthHandler.h"

namespace quillfern {

class AccountAdditionHelper : public std::enable_shared_from_this<AccountAdditionHelper> {
 public:
  using Completion = std::function<void(const QuillfernAuthRequestResponse&)>;

  struct Environment {
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    ServiceRegistry* registry = nullptr;         // null: the shared registry
    Analytics* analytics = nullptr;              // null: the shared analytics
  };

  static std::shared_ptr<AccountAdditionHelper> create(std::shared_ptr<AuthHandler> authHandler,
                                                       Completion authorizationCallback,
                                                       Environment environment);
  static std::shared_ptr<AccountAdditionHelper> create(std::shared_ptr<AuthHandler> authHandler,
                                                       Completion authorizationCallback);

  // Starts adding an account of `serviceCode` with the chosen sources. Main thread.
  void addAccount(std::int64_t serviceCode, const std::vector<std::int64_t>& sources);
  // Records a linked account, logs a failed one, and calls the screen in every case.
  void handleAuthResponse(const QuillfernAuthRequestResponse& response);

 private:
  AccountAdditionHelper(std::shared_ptr<AuthHandler> authHandler, Completion callback,
                        Environment environment);

  // Held weakly: the hub holds this helper through its completion until the next addition.
  std::weak_ptr<AuthHandler> authHandler_;
  Completion authorizationCallback_;
  QuillfernNotificationCenter* hub_;
  ServiceRegistry* registry_;
  Analytics* analytics_;
};

}  // namespace quillfern
