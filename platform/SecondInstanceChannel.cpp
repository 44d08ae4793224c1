/*
 * Passes a message from a later instance of the program to the first one over a Unix stream
 * socket. The first instance calls listen(), whose thread accepts one connection at a time and
 * gives each complete message to the handler; the later one calls sendToFirstInstance() with the
 * same path. On the wire a message is a 4-byte big-endian length, the bytes, and one byte back as
 * acknowledgement. Both ends measure the exchange against a single deadline, so a silent peer
 * cannot hold it open for longer.
 */
#include "platform/SecondInstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/XdgFolders.h"

namespace quillfern::platform {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

std::error_code lastError() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<sockaddr_un, std::error_code> address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero has to fit as well: with the 108 bytes Linux gives sun_path, a path of
  // 107 bytes passes and one of 108 is refused.
  if (text.size() >= sizeof(addr.sun_path)) {
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

int newSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Waits until `fd` is ready for `events` or `deadline` passes; false on time-out or error.
bool waitFor(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // The time left is worked out anew after each interruption, so signals cannot stretch the
    // wait. A rest under one millisecond counts as none.
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return (p.revents & events) != 0 || (p.revents & POLLHUP) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads exactly `size` bytes; false when the peer closes early, an error occurs or time runs
// out.
bool readAll(int fd, char* out, std::size_t size, SteadyClock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (!waitFor(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      // Readiness can be gone by the time of the call, and MSG_DONTWAIT then returns at once on
      // this blocking socket, so the deadline is checked again.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const char* data, std::size_t size, SteadyClock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (!waitFor(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE would by default
    // end the process.
    const ssize_t n = ::send(fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether a listener answers on the socket at `addr`.
bool someoneListens(const sockaddr_un& addr) {
  Fd probe(newSocket());
  if (probe.get() < 0) return false;
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
}

}  // namespace

std::expected<fs::path, std::error_code> SecondInstanceChannel::socketPath(
    std::string_view bundleId) {
  auto folder = runtimeFolder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / (std::string(bundleId) + ".OpenFile");
}

std::expected<std::unique_ptr<SecondInstanceChannel>, std::error_code>
SecondInstanceChannel::listen(const fs::path& path, MessageHandler onMessage) {
  auto addr = address(path);
  if (!addr) return std::unexpected(addr.error());

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a socket nobody listens on is ours to replace; anything else stays untouched.
    if (!S_ISSOCK(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::file_exists));
    if (someoneListens(*addr)) {
      return std::unexpected(std::make_error_code(std::errc::address_in_use));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(lastError());
  }

  Fd fd(newSocket());
  if (fd.get() < 0) return std::unexpected(lastError());
  // bind creates the socket file and fails when the name exists, which is why a stale one had to
  // go first.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    return std::unexpected(lastError());
  }
  // The folder is the owner's alone already; the mode is a second fence for a runtime folder
  // that is shared after all. (Narrowing the umask instead would race with other threads.)
  ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  if (::listen(fd.get(), 16) != 0) {
    // Taken before unlink, which may overwrite errno.
    const auto error = lastError();
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) {
    const auto error = lastError();
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return std::unique_ptr<SecondInstanceChannel>(
      new SecondInstanceChannel(path, fd.release(), wake.release(), std::move(onMessage)));
}

SecondInstanceChannel::SecondInstanceChannel(fs::path path, int listenFd, int wakeFd,
                                             MessageHandler onMessage)
    : path_(std::move(path)),
      listenFd_(listenFd),
      wakeFd_(wakeFd),
      onMessage_(std::move(onMessage)) {
  // Started in the body, when the descriptors and the handler that serve() uses are in place.
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

// A stop request does not interrupt poll, so the eventfd wakes it. A connection being served is
// finished first, handler included, and the join waits for that; the handler therefore must not
// destroy the channel.
SecondInstanceChannel::~SecondInstanceChannel() {
  thread_.request_stop();
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof(one));
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
  // Remove the socket only while it is still ours: a later instance may have replaced it.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
}

void SecondInstanceChannel::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::array<pollfd, 2> fds{{{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || stop.stop_requested()) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    Fd client(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    serveConnection(client.get());
  }
}

void SecondInstanceChannel::serveConnection(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  // The kernel recorded these credentials when the peer connected, so they do not depend on
  // anything the peer sends.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer) ||
      peer.uid != ::getuid()) {
    return;  // not our user: closed unread
  }
  const auto deadline = SteadyClock::now() + kConnectionTimeout;
  std::array<unsigned char, 4> header{};
  if (!readAll(fd, reinterpret_cast<char*>(header.data()), header.size(), deadline)) return;
  // Unsigned bytes keep a value above 127 from spreading its sign into the upper bits. Example: 0,
  // 0, 1, 44 gives 256 + 44 = 300.
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  // Checked before the string is allocated, so a header alone cannot ask for up to 4 GB.
  if (length > kMaxMessageBytes) return;
  std::string message(length, '\0');
  if (!readAll(fd, message.data(), message.size(), deadline)) return;  // cut short
  const char ack = 1;
  // The acknowledgement means received, not handled: it goes out before the handler runs, so a
  // slow handler does not keep the sender waiting. The result is not needed, as the message is
  // complete either way.
  writeAll(fd, &ack, 1, deadline);
  if (onMessage_) onMessage_(std::move(message));
}

std::expected<void, std::error_code> sendToFirstInstance(const fs::path& path,
                                                         std::string_view message,
                                                         std::chrono::milliseconds retryFor) {
  if (message.size() > SecondInstanceChannel::kMaxMessageBytes) {
    return std::unexpected(std::make_error_code(std::errc::message_size));
  }
  auto addr = address(path);
  if (!addr) return std::unexpected(addr.error());

  const auto giveUp = SteadyClock::now() + retryFor;
  int connected = -1;
  for (;;) {
    // Each try takes a new socket, since one whose connect failed is not portably reusable.
    Fd attempt(newSocket());
    if (attempt.get() < 0) return std::unexpected(lastError());
    if (::connect(attempt.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      connected = attempt.release();
      break;
    }
    // No socket yet, or a stale one: the first instance may be starting. Anything else
    // (no rights, a bad path) will not mend itself.
    const int error = errno;
    if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN) {
      return std::unexpected(std::error_code(error, std::generic_category()));
    }
    // The limit is looked at after a try, so a retryFor of 0 still tries once; with 120 ms the
    // tries fall at about 0, 50, 100 and 150 ms.
    if (SteadyClock::now() >= giveUp) {
      return std::unexpected(std::error_code(error, std::generic_category()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const Fd fd(connected);
  const auto deadline = SteadyClock::now() + SecondInstanceChannel::kConnectionTimeout;
  const auto length = static_cast<std::uint32_t>(message.size());
  const std::array<char, 4> header{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                                   static_cast<char>(length >> 8), static_cast<char>(length)};
  char ack = 0;
  // A failure at any of these steps gives the same error. If just the acknowledgement is missing,
  // the message may still have reached the handler, so sending again can deliver it twice.
  if (!writeAll(fd.get(), header.data(), header.size(), deadline) ||
      !writeAll(fd.get(), message.data(), message.size(), deadline) ||
      !readAll(fd.get(), &ack, 1, deadline) || ack != 1) {
    return std::unexpected(std::make_error_code(std::errc::connection_aborted));
  }
  return {};
}

// Asks once, without waiting, and sends nothing; a path too long for an address counts as nobody
// listening.
bool firstInstanceListening(const fs::path& path) {
  const auto addr = address(path);
  if (!addr) return false;
  const Fd attempt(newSocket());
  if (attempt.get() < 0) return false;
  // The listener drops a connection that ends before its header, unread.
  return ::connect(attempt.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0;
}

}  // namespace quillfern::platform
