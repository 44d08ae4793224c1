// The hand-over between two instances of the application: the running one listens on a Unix
// socket, and a second one started by the user passes it one message and quits.
//
// The socket lives in the runtime folder ($XDG_RUNTIME_DIR), which only its owner can enter;
// on top of that the listener asks the kernel who connected (SO_PEERCRED) and drops anyone but
// our own user. One connection carries one message: a 4-byte big-endian length, then that many
// bytes. Messages over kMaxMessageBytes, and messages cut short (the sender died or gave up),
// are dropped unread; a complete one is acknowledged with one byte before the connection
// closes, so the sender knows it arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace quillfern::platform {

class SecondInstanceChannel {
 public:
  static constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
  // How long one connection may take to deliver its message before it is dropped, so a
  // silent client cannot hold the listener.
  static constexpr std::chrono::milliseconds kConnectionTimeout{2000};

  using MessageHandler = std::function<void(std::string message)>;

  // The socket of the application `bundleId`: "<bundleId>.OpenFile" in the runtime folder.
  static std::expected<std::filesystem::path, std::error_code> socketPath(
      std::string_view bundleId);

  // Listens on `path`, calling `onMessage` on the channel's own thread for each message. A
  // socket left by a dead instance is replaced; a live listener on it refuses the call
  // (address in use), and so does a file there that is not a socket.
  static std::expected<std::unique_ptr<SecondInstanceChannel>, std::error_code> listen(
      const std::filesystem::path& path, MessageHandler onMessage);

  // Stops listening and removes the socket.
  ~SecondInstanceChannel();
  SecondInstanceChannel(const SecondInstanceChannel&) = delete;
  SecondInstanceChannel& operator=(const SecondInstanceChannel&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  SecondInstanceChannel(std::filesystem::path path, int listenFd, int wakeFd,
                        MessageHandler onMessage);
  void serve(std::stop_token stop);
  void serveConnection(int fd);

  std::filesystem::path path_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // an eventfd that wakes the thread to stop
  MessageHandler onMessage_;
  std::jthread thread_;
};

// Hands `message` to the listener on `path`, trying to connect until `retryFor` has passed
// (the first instance may still be starting), and waits for its acknowledgement. A message
// over the cap is refused here (message too long) without connecting.
std::expected<void, std::error_code> sendToFirstInstance(
    const std::filesystem::path& path, std::string_view message,
    std::chrono::milliseconds retryFor = std::chrono::seconds(5));

// Whether a listener answers on `path` now: one connection, closed before it sends anything.
// An instance that is starting or quitting has none.
bool firstInstanceListening(const std::filesystem::path& path);

}  // namespace quillfern::platform
