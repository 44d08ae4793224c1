/*
 * Runs the sign-in life cycle over HTTP: `requestLogin` asks for a PIN, `verifyPin` turns it into
 * a stored session, and `logout` or `clearSession` removes that session. The three requests go
 * through `send`, which sorts transport failures from replies and leaves the status code to each
 * handler. The session lives in three places, the keychain key, the e-mail setting and an atomic
 * flag; sign-in writes the two stored values before raising the flag, and `endSession` clears them
 * before lowering it. Flag and lock changes are posted to the main thread, where the listeners run
 * too.
 */
#include "runtime/UserManager.h"

#include <future>

#include "platform/Sha256.h"
#include "runtime/APIErrorResponse.h"
#include "runtime/AppInstallIdentifier.h"
#include "runtime/BasicAPIMessage.h"
#include "runtime/BundleInfo.h"
#include "runtime/CurlSession.h"
#include "runtime/LoginRequestData.h"
#include "runtime/MainQueue.h"
#include "runtime/UserVerification.h"
#include "runtime/UserVerificationResponse.h"

namespace quillfern {
namespace {

constexpr const char* kNoResponse = "Error: No response from API";
constexpr const char* kNoData = "Error: No data received";

// A missing setting and an empty one look the same to callers, which lets `endSession` blank the
// e-mail address instead of removing it.
std::string stringSetting(const UserData& settings, std::string_view key) {
  return settings.getString(key).value_or("");
}

// The reason of a refusal: the service's own message when the body carries one.
std::string errorReplyMessage(long status, const std::string& body) {
  // A body that does not parse as an error reply falls through to the bare code, so a 500 with an
  // HTML page gives "Error: HTTP status code 500".
  if (auto error = APIErrorResponse::fromJsonText(body)) return error->message;
  return "Error: HTTP status code " + std::to_string(status);
}

}  // namespace

UserManager& UserManager::shared() {
  // Never destroyed: reply handlers may still run while the process exits.
  static auto* manager = [] {
    // The clock and the install identifier stay unset here; the constructor fills in their
    // defaults.
    Config config;
    config.session = CurlSession::shared();
    config.settings = UserData::shared();
    config.keychain = &Keychain::shared();
    return new UserManager(std::move(config));
  }();
  return *manager;
}

UserManager::UserManager(Config config) : config_(std::move(config)) {
  clock_ = config_.clock ? config_.clock : currentClock();
  if (!config_.keychain) config_.keychain = &Keychain::shared();
  if (!config_.session) config_.session = CurlSession::shared();
  if (!config_.installIdentifier) {
    config_.installIdentifier = [settings = config_.settings]() mutable {
      // Without a random source this run has no identifier; nothing is stored, so the next
      // start makes one.
      return appInstallIdentifier(settings).value_or("");
    };
  }
  // These values are read once and kept, so a later change to the settings does not reach a
  // manager that already exists.
  versionSecretKey_ = stringSetting(config_.settings, kSigningConstantKey);
  apiBaseAddress_ =
      config_.settings.getString(kApiBaseAddressKey).value_or(std::string(kDefaultApiBaseAddress));
  appVersion_ = bundleInfoValue(kBundleShortVersionKey).value_or("0");
  appBuild_ = bundleInfoValue(kBundleVersionKey).value_or("0");
  clientId_ = config_.installIdentifier();

  // A session survives a restart only when both halves are present, the address and a non-empty
  // key. The flag is set directly, without the main thread, because no listener can be registered
  // during construction.
  if (stringSetting(config_.settings, kEmailKey).empty()) return;
  const auto key = config_.keychain->loadToken(kSessionKeyAccount);
  if (!key || key->empty()) return;
  isLoggedIn_ = true;
}

void UserManager::addChangeListener(std::function<void()> listener) {
  std::lock_guard lock(listenersMutex_);
  listeners_.push_back(std::move(listener));
}

void UserManager::notifyListeners() {
  std::vector<std::function<void()>> listeners;
  {
    // The list is copied under the lock and called outside it, so a listener may itself call
    // `addChangeListener`; with the non-recursive mutex still held, that call would deadlock.
    std::lock_guard lock(listenersMutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener();
}

std::int64_t UserManager::timestamp() const { return clock_->nowSeconds(); }

std::string UserManager::requestSignature(const std::string& installIdentifier,
                                          std::int64_t time) const {
  // The three parts are joined without separators: identifier "A", constant "k" and time 100 hash
  // the text "Ak100". The same time must travel in the request, since the hash depends on it.
  const std::string joined = installIdentifier + versionSecretKey_ + std::to_string(time);
  return platform::sha256Hex(joined).substr(0, 16);
}

std::string UserManager::requestAddress(std::string_view path) const {
  std::string address = apiBaseAddress_;
  // Adds the slash only where it is missing, so bases "b" and "b/" both turn "/userLogin" into
  // "b/v1/userLogin". An empty base gets none and gives "v1/userLogin".
  if (!address.empty() && address.back() != '/') address += '/';
  return address + authAPIVersion_ + std::string(path);
}

std::expected<ClientData, UserManagerError> UserManager::clientData() const {
  if (!isLoggedIn_) return std::unexpected(UserManagerError::notLoggedIn());
  // The clock is read once so that the hash and the timestamp field agree even when the second
  // changes in between.
  const auto time = timestamp();
  const auto key = config_.keychain->loadToken(kSessionKeyAccount);
  return ClientData{
      .clientID = clientId_,
      .versionNumber = appVersion_,
      .buildNumber = appBuild_,
      .hash = requestSignature(clientId_, time),
      .timestamp = time,
      .sessionKey = key ? std::string(key->begin(), key->end()) : std::string(),
      .email = stringSetting(config_.settings, kEmailKey),
  };
}

void UserManager::setAccountLockExpiryTime(std::int64_t time) {
  // A caller that checks `isAccountLocked` right after setting the time may still see the old
  // value, until the main thread has run this task.
  postToMain([this, time] {
    accountLockExpiryTime_ = time;
    notifyListeners();
  });
}

// With a lock time of 100 the account is locked at 99 and open again at 100; the initial 0 means
// no lock.
bool UserManager::isAccountLocked() const { return timestamp() < accountLockExpiryTime_.load(); }

void UserManager::setLoggedInOnMainAndWait(bool value) {
  std::promise<void> done;
  auto finished = done.get_future();
  // The task refers to `done` on this stack frame, so the wait below also keeps that reference
  // valid. The promise is fulfilled after the listeners return, which means they have all seen the
  // new state before the caller continues.
  postToMain([this, value, &done] {
    isLoggedIn_ = value;
    notifyListeners();
    done.set_value();
  });
  finished.wait();
}

void UserManager::endSession() {
  // Stored values go first: if the process stops before the flag changes, the next start finds no
  // complete session and begins signed out.
  config_.settings.setString(kEmailKey, "");
  config_.keychain->deleteToken(kSessionKeyAccount);
  setLoggedInOnMainAndWait(false);
}

void UserManager::clearSession() { endSession(); }

void UserManager::send(std::string_view path, std::string body,
                       std::function<void(long, std::string)> handleReply, const Failure& failure) {
  HttpRequest request;
  request.url = requestAddress(path);
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.timeout = config_.requestTimeout;
  // The handler takes its own copy of `failure`, because the reply arrives after this call and its
  // reference parameter are gone.
  auto task = config_.session->dataTask(
      std::move(request), [handleReply = std::move(handleReply), failure](HttpResult reply) {
        // The checks run from the outside in, so `handleReply` gets a real status and body,
        // whatever the status is.
        if (reply.error) return failure(*reply.error);
        if (!reply.response) return failure(kNoResponse);
        if (!reply.body) return failure(kNoData);
        handleReply(reply.response->statusCode, std::move(*reply.body));
      });
  // No task means no handler will ever run, so the failure is reported here on the caller's
  // thread.
  if (!task) return failure(kNoResponse);
  task->resume();
}

// Success means only that the service accepted the request; nothing is stored and `isLoggedIn`
// stays as it was until `verifyPin` succeeds. Any status other than 200, even 204, counts as a
// refusal.
void UserManager::requestLogin(const std::string& email, Success success, Failure failure) {
  const auto time = timestamp();
  const LoginRequestData body{clientId_, email,       requestSignature(clientId_, time),
                              time,      appVersion_, appBuild_};
  send(
      "/userLogin", body.toJsonText(),
      [success, failure](long status, std::string reply) {
        if (status == 200) return success(true);
        failure(errorReplyMessage(status, reply));
      },
      failure);
}

// Three outcomes reach the caller: `success(true)` for a stored session, `success(false)` when the
// service answered 200 but rejected the PIN, and `failure` for everything else. The handler keeps
// a plain `this`, so the manager must outlive a pending reply.
void UserManager::verifyPin(const std::string& email, const std::string& pin, Success success,
                            Failure failure) {
  const auto time = timestamp();
  const UserVerification body{
      clientId_, requestSignature(clientId_, time), time, appVersion_, appBuild_, email, pin};
  send(
      "/userVerify", body.toJsonText(),
      [this, email, success, failure](long status, std::string reply) {
        if (status != 200) return failure(errorReplyMessage(status, reply));
        auto verdict = UserVerificationResponse::fromJsonText(reply);
        if (!verdict) return failure("Error parsing JSON: " + verdict.error());
        if (verdict->status) {
          // Without its key in the keychain the session could not be used: not signed in.
          if (config_.keychain->saveToken(verdict->sessionKey, kSessionKeyAccount) !=
              KeychainStatus::success) {
            return failure("Error: The session key could not be stored in the keychain");
          }
          // If the address cannot be stored, the key just saved is deleted again, so no half
          // session is left behind.
          if (!config_.settings.setString(kEmailKey, email)) {
            config_.keychain->deleteToken(kSessionKeyAccount);
            return failure("Error: The e-mail address could not be stored");
          }
          setLoggedInOnMainAndWait(true);
        }
        success(verdict->status);
      },
      failure);
}

void UserManager::logout(Success success, Failure failure) {
  // Built before sending because it needs the signed-in state; with nobody signed in, `failure`
  // runs at once and no request goes out.
  auto block = clientData();
  if (!block) return failure(block.error().localizedDescription());
  // Only a reply ends the session. On a transport failure such as a timeout, `failure` runs and
  // the user stays signed in; `clearSession` ends it without the service.
  send(
      "/userLogout", BasicAPIMessage{*block}.toJsonText(),
      [this, success](long, std::string) {
        // Whatever the status: the service has heard of it, the session ends here.
        endSession();
        success(true);
      },
      failure);
}

}  // namespace quillfern
