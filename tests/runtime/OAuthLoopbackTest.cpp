// The loopback receiver of a browser sign-in against real requests on 127.0.0.1: only the
// browser coming back with the sign-in's state ends the wait; anything else any local process
// sends first is turned away, and the time-out still ends a wait that gets nothing better.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/OAuthLoopback.h"

namespace quillfern {
namespace {

// Both tests start the receiver with these two values. kState goes into query strings unescaped,
// so it has to stay free of characters that mean something in a URL, and it has to be longer than
// 20 characters or the case that sends only its start would send all of it.
constexpr const char* kPath = "/oauth2redirect/test";
constexpr const char* kState = "Zm9yZ2VkLW5ldmVyLXRoaXMtb25lLWJ1dC10aGUtcmVhbA";

// The receiver's outcome, waited for from the test's thread.
class OutcomeBox {
 public:
  // The callback holds a bare pointer to this box, so the box must outlive the receiver. Both
  // tests declare the box first, which destroys it last. A second call would overwrite the outcome
  // and raise the count, which is how the tests notice a double report.
  LoopbackRedirectReceiver::Done done() {
    return [this](LoopbackRedirectReceiver::Outcome outcome) {
      std::lock_guard lock(mutex_);
      outcome_ = std::move(outcome);
      ++count_;
      changed_.notify_all();
    };
  }
  // The predicate is checked before sleeping, so an outcome that came in earlier is returned at
  // once. An empty optional means the limit passed; a filled one still has to be asked whether it
  // holds an address or an error.
  std::optional<LoopbackRedirectReceiver::Outcome> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
    return outcome_;
  }
  bool arrived() {
    std::lock_guard lock(mutex_);
    return outcome_.has_value();
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<LoopbackRedirectReceiver::Outcome> outcome_;
  int count_ = 0;
};

// A status of 0 stands for a request that got no HTTP reply.
struct Answer {
  int status = 0;
  std::string body;
};

Answer get(int port, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  const auto reply = client.Get(target.c_str());
  if (!reply) return {};
  return {reply->status, reply->body};
}

// Sends `bytes` as they are and returns the status line of what comes back.
std::string sendRaw(int port, const std::string& bytes) {
  // A plain socket is used because an HTTP client would only send well-formed requests. The result
  // is empty when connecting, sending or receiving fails, and the five-second receive limit keeps
  // a silent server from hanging the test.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string reply;
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the test process.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) reply.assign(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // Without a line end in the reply, find gives npos and the whole reply is returned.
  return reply.substr(0, reply.find("\r\n"));
}

TEST(LoopbackRedirectReceiver, OnlyTheRightStateEndsTheWait) {
  OutcomeBox box;
  auto receiver =
      LoopbackRedirectReceiver::start(kPath, kState, std::chrono::seconds(30), box.done());
  ASSERT_TRUE(receiver) << receiver.error().description();
  const int port = (*receiver)->port();
  const std::string path = kPath;
  const std::string state = kState;

  // A repeated state is refused even though its first value is right, so taking the first match is
  // not enough. The wrong path answers 404 even with the right state.
  const struct {
    const char* name;
    std::string target;
    int status;
  } kTurnedAway[] = {
      {"wrong state", path + "?code=c&state=forged", 400},
      {"no state", path + "?code=c", 400},
      {"empty state", path + "?code=c&state=", 400},
      {"no query", path, 400},
      {"the state twice", path + "?code=c&state=" + state + "&state=forged", 400},
      {"the state's start only", path + "?code=c&state=" + state.substr(0, 20), 400},
      {"the right state on another path", "/favicon.ico?state=" + state, 404},
  };
  for (const auto& c : kTurnedAway) {
    SCOPED_TRACE(c.name);
    const Answer answer = get(port, c.target);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(answer.body, LoopbackRedirectReceiver::kRefusedText);
    }
    EXPECT_FALSE(box.arrived());
  }
  // Bytes that are no request at all are refused by the server itself, and the wait goes on.
  EXPECT_EQ(sendRaw(port, "NOT HTTP AT ALL\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_FALSE(box.arrived());

  // The escaped slash in the code must come through as %2F: the outcome is compared with the
  // target exactly as it was sent, prefixed with scheme, host and port.
  const std::string target = path + "?code=4%2F0Ab&state=" + state + "&scope=x";
  const Answer answer = get(port, target);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, LoopbackRedirectReceiver::kPageText);
  // The browser's page can arrive before the callback has run, so the outcome is waited for and
  // not just looked up.
  const auto outcome = box.wait(std::chrono::seconds(20));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << outcome->error().description();
  EXPECT_EQ(**outcome, "http://127.0.0.1:" + std::to_string(port) + target);
  // The receiver is destroyed before counting, so a second outcome reported during its teardown
  // would be counted too.
  receiver->reset();
  EXPECT_EQ(box.count(), 1);
}

TEST(LoopbackRedirectReceiver, TheTimeOutStillEndsAWaitThatGetsOnlyWrongAnswers) {
  OutcomeBox box;
  const auto timeout = std::chrono::milliseconds(1500);
  // The clock is read before start, so the measured span covers the whole 1500 ms and an early end
  // cannot be hidden by set-up time.
  const auto start = std::chrono::steady_clock::now();
  auto receiver = LoopbackRedirectReceiver::start(kPath, kState, timeout, box.done());
  ASSERT_TRUE(receiver) << receiver.error().description();
  EXPECT_EQ(get((*receiver)->port(), std::string(kPath) + "?code=c&state=forged").status, 400);
  const auto outcome = box.wait(std::chrono::seconds(20));
  ASSERT_TRUE(outcome);
  // The box got an outcome, but that outcome is an error: running out of time is reported as
  // network_error through the same callback as a success.
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().code(), Error::Code::network_error);
  EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
  receiver->reset();
  EXPECT_EQ(box.count(), 1);
}

}  // namespace
}  // namespace quillfern
