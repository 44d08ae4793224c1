/*
 * Makes the random proof for a browser sign-in and runs the short-lived local server that catches
 * the redirect. Starting binds the port, then launches a listener thread that serves requests and
 * a watcher thread that waits for a redirect, a cancel or the time-out. The request handler, the
 * watcher and the cancelling caller meet in one shared state, where the mutex guards the redirect
 * and the cancel flag. Only the watcher stops the server and delivers the outcome.
 */
#include "runtime/OAuthLoopback.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>

namespace quillfern {

std::string base64UrlEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // This is the exact unpadded length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Each byte goes through unsigned char because a negative char would sign-extend and overwrite
    // the bits of its neighbours.
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                   (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte gives two characters and two give three, with the missing low bits zero: "f"
  // (0x66) splits into 25 and 32, which is "Zg".
  if (const auto rest = bytes.size() - i; rest > 0) {
    auto n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::string pkceChallengeS256(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
      1) {
    // The empty string is the failure signal that `make` tests for; a successful digest is never
    // empty.
    return {};
  }
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::expected<OAuthProof, Error> OAuthProof::make() {
  auto randomText = []() -> std::optional<std::string> {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    return base64UrlEncode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  auto state = randomText();
  // Drawn separately from the state, so the state that travels in the redirect reveals nothing
  // about the verifier.
  auto verifier = randomText();
  if (!state || !verifier) {
    return std::unexpected(Error::network_error("no random source for the sign-in"));
  }
  OAuthProof proof{*state, *verifier, pkceChallengeS256(*verifier)};
  if (proof.codeChallenge.empty()) {
    return std::unexpected(Error::network_error("no digest for the sign-in"));
  }
  return proof;
}

struct LoopbackRedirectReceiver::Impl {
  httplib::Server server;
  std::thread listener;
  std::thread watcher;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> redirect;
  bool cancelled = false;
  std::atomic<bool> listenEnded{false};
};

LoopbackRedirectReceiver::LoopbackRedirectReceiver(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

std::expected<std::shared_ptr<LoopbackRedirectReceiver>, Error> LoopbackRedirectReceiver::start(
    std::string path, std::string state, std::chrono::milliseconds timeout, Done done,
    int fixedPort) {
  auto impl = std::make_shared<Impl>();
  // The handler is stored in the server, which the state owns, so capturing the shared pointer
  // there would form a cycle and the state would never be freed.
  Impl* raw = impl.get();
  int port = 0;
  if (fixedPort > 0) {
    if (raw->server.bind_to_port("127.0.0.1", fixedPort)) port = fixedPort;
  } else {
    port = raw->server.bind_to_any_port("127.0.0.1");
  }
  // Binding comes before the threads, so a port that cannot be had is reported to the caller here
  // and `done` is never called.
  if (port <= 0) {
    return std::unexpected(Error::network_error("no loopback port for the sign-in redirect"));
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  raw->server.Get(".*", [raw, path, state = std::move(state), origin](const httplib::Request& req,
                                                                       httplib::Response& res) {
    if (req.path != path) {
      res.status = 404;
      return;
    }
    // Only the browser coming back from this sign-in knows its state: whatever else reaches the
    // port is turned away without ending the wait for the real answer.
    if (req.get_param_value_count("state") != 1 || req.get_param_value("state") != state) {
      res.status = 400;
      res.set_content(kRefusedText, "text/plain; charset=utf-8");
      return;
    }
    res.set_content(kPageText, "text/plain; charset=utf-8");
    std::lock_guard lock(raw->mutex);
    // The first matching redirect wins; a reload of the page gets the same text but cannot replace
    // the stored address.
    if (!raw->redirect) raw->redirect = origin + req.target;
    raw->changed.notify_all();
  });
  raw->listener = std::thread([raw] {
    raw->server.listen_after_bind();
    // Lets the watcher's start-up loop finish even if listening fails before the server was ever
    // seen running.
    raw->listenEnded = true;
  });
  // The watcher keeps the parts alive: its outcome may drop the receiver's last reference.
  raw->watcher = std::thread([raw, keep = impl, timeout, done = std::move(done)] {
    std::optional<Outcome> outcome;
    {
      std::unique_lock lock(raw->mutex);
      // The predicate is checked under the lock before sleeping, so a redirect that arrives before
      // the watcher gets here is not missed.
      raw->changed.wait_for(lock, timeout, [raw] { return raw->redirect || raw->cancelled; });
      // A cancel beats a redirect that is already stored: the outcome stays empty and `done` is
      // not called.
      if (!raw->cancelled) {
        if (raw->redirect) {
          outcome = *raw->redirect;
        } else {
          outcome = std::unexpected(
              Error::network_error("no sign-in answer came back from the browser in time"));
        }
        raw->cancelled = true;  // one outcome only
      }
    }
    // A stop before the listener runs is lost (the server is not running yet), and the
    // listener would then wait for ever: let it start first.
    while (!raw->server.is_running() && !raw->listenEnded) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    raw->server.stop();
    // Runs after the lock is released, so the callback may cancel or drop the receiver without
    // deadlocking on the mutex.
    if (outcome && done) done(std::move(*outcome));
  });

  std::shared_ptr<LoopbackRedirectReceiver> receiver(new LoopbackRedirectReceiver(std::move(impl)));
  receiver->port_ = port;
  receiver->redirectURI_ = origin + path;
  return receiver;
}

// Only marks and wakes, without waiting for the threads. Once the watcher has chosen an outcome
// this has no effect on it, and `done` may still run.
void LoopbackRedirectReceiver::cancel() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->cancelled = true;
  }
  impl_->changed.notify_all();
}

LoopbackRedirectReceiver::~LoopbackRedirectReceiver() {
  cancel();
  // The outcome's own thread may hold the last reference: it cannot join itself.
  if (impl_->watcher.joinable()) {
    if (impl_->watcher.get_id() == std::this_thread::get_id()) {
      impl_->watcher.detach();
      // On this path the watcher has already stopped the server before calling `done`, so the
      // listener is on its way out and the join ends.
      if (impl_->listener.joinable()) impl_->listener.join();
      return;  // the watcher's own reference frees the parts when it ends
    }
    // Blocks until the watcher ends, including a `done` that is still running on it, so the
    // callback must not wait for the thread that destroys the receiver.
    impl_->watcher.join();
  }
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace quillfern
