// The user's session with the maker's service: sign-in by e-mail and a mailed PIN, the session
// key (kept in the keychain, never in the settings) and address, the signed client block that
// every request of a signed-in user carries, the account lock that status 429 sets, and
// sign-out.
//
// The three requests return at once; exactly one of their two callbacks runs, on a session
// thread (never the main thread), except failures found before sending, which are reported at
// once on the caller's thread. `isLoggedIn` changes only on the main thread; a reply handler
// waits for that change before it calls back, so the caller already sees the new state. Do
// not call the waiting operations (the PIN reply, sign-out, `clearSession`) on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ClientData.h"
#include "runtime/Clock.h"
#include "runtime/Keychain.h"
#include "runtime/URLSessionProtocol.h"
#include "runtime/UserData.h"

namespace quillfern {

struct UserManagerError {
  enum class Code { NotLoggedIn };
  Code code = Code::NotLoggedIn;
  std::string message;

  const std::string& localizedDescription() const { return message; }
  static UserManagerError notLoggedIn() { return {Code::NotLoggedIn, "User not logged in"}; }
};

class UserManager {
 public:
  // Settings that configure the service (their values belong to the deployment).
  static constexpr std::string_view kApiBaseAddressKey = "apiBaseAddress";
  static constexpr std::string_view kDefaultApiBaseAddress = "https://api.quillfern.app/";
  static constexpr std::string_view kSigningConstantKey = "versionSecretKey";
  static constexpr std::string_view kEmailKey = "userEmailAddress";
  static constexpr std::string_view kInstallIdentifierKey = "appIdentifier";
  static constexpr std::string_view kSessionKeyAccount = "userSessionKey";

  struct Config {
    std::shared_ptr<URLSessionProtocol> session;
    UserData settings;
    Keychain* keychain = nullptr;
    // The install identifier; by default the "appIdentifier" setting, made on first use.
    std::function<std::string()> installIdentifier;
    std::shared_ptr<Clock> clock;  // null: the process clock
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
  };

  using Success = std::function<void(bool)>;
  using Failure = std::function<void(std::string message)>;

  // The one instance, built on first use from the standard settings, keychain and session.
  static UserManager& shared();

  explicit UserManager(Config config);
  UserManager(const UserManager&) = delete;
  UserManager& operator=(const UserManager&) = delete;

  bool isLoggedIn() const { return isLoggedIn_.load(); }
  std::int64_t accountLockExpiryTime() const { return accountLockExpiryTime_.load(); }
  // Published changes: called on the main thread after either property changed.
  void addChangeListener(std::function<void()> listener);

  const std::string& authAPIVersion() const { return authAPIVersion_; }
  const std::string& clientId() const { return clientId_; }
  const std::string& appVersion() const { return appVersion_; }
  const std::string& appBuild() const { return appBuild_; }

  // A freshly signed client block; fails while nobody is signed in.
  std::expected<ClientData, UserManagerError> clientData() const;
  // Hands the new lock time to the main thread and returns at once (0 clears the lock).
  void setAccountLockExpiryTime(std::int64_t time);
  // True while now (whole seconds) is strictly before the lock time.
  bool isAccountLocked() const;

  void requestLogin(const std::string& email, Success success, Failure failure);
  void verifyPin(const std::string& email, const std::string& pin, Success success,
                 Failure failure);
  void logout(Success success, Failure failure);
  // Ends the session locally, without a request (after a status-403 reply).
  void clearSession();

  // The first 16 lower-case hex digits of SHA-256(identifier + signing constant + timestamp).
  std::string requestSignature(const std::string& installIdentifier, std::int64_t timestamp) const;

  // The request address of `path` ("/userLogin" ...): base address, "v1", path.
  std::string requestAddress(std::string_view path) const;

 private:
  std::int64_t timestamp() const;
  void send(std::string_view path, std::string body,
            std::function<void(long status, std::string body)> handleReply, const Failure& failure);
  void endSession();
  void setLoggedInOnMainAndWait(bool value);
  void notifyListeners();

  Config config_;
  std::shared_ptr<Clock> clock_;
  std::atomic<bool> isLoggedIn_{false};
  std::atomic<std::int64_t> accountLockExpiryTime_{0};
  const std::string authAPIVersion_ = "v1";
  std::string versionSecretKey_;
  std::string apiBaseAddress_;
  std::string clientId_;
  std::string appVersion_;
  std::string appBuild_;
  std::mutex listenersMutex_;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace quillfern
