/*
 * Sends real requests through CurlSession to a local scripted server and checks what the caller's
 * callback receives. Each test scripts a path, builds a POST with the fixture's request(), adjusts
 * its body, cap or time-out, and passes it to run(), which turns the callback into a blocking
 * result. Any HTTP status counts as a reply; only transport trouble, a cap, a cancel or a refused
 * address comes back as an error.
 */
#include <gtest/gtest.h>

#include <future>

#include "runtime/CurlSession.h"
#include "runtime/Network.h"
#include "tests/fixtures/RecordingHttpServer.h"

namespace quillfern {
namespace {

using test::RecordingHttpServer;
using test::ScriptedReply;
using Outcome = std::expected<RestReply, Error>;

// A new fixture is built for each test, so scripts and the counts behind waitForRequests and
// waitForReplies start fresh.
class RestReplyTest : public ::testing::Test {
 protected:
  // The builder is made anew for each request while the session is shared by all of them. The
  // returned request is the caller's to adjust before it is executed.
  Network::Request request(const std::string& path) {
    NetworkBuilder builder(session_);
    builder.url = server_.baseURL();
    return builder.build().request(path, RequestMethod::post);
  }

  static Outcome run(const Network::Request& request) {
    // The promise is shared with the callback because run() may give up after 20 seconds and
    // return; a late callback then still has a live promise to set.
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    request.execute([done](Outcome r) { done->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return std::unexpected(Error::network_error("test timed out"));
    }
    return future.get();
  }

  std::shared_ptr<CurlSession> session_ = std::make_shared<CurlSession>();
  RecordingHttpServer server_;
};

TEST_F(RestReplyTest, CarriesStatusHeadersAndBodyOfEveryStatus) {
  const struct {
    int status;
    std::string body;
  } kCases[] = {{200, R"({"response":"ok"})"},
                {429, R"({"message":"1700003600"})"},
                {403, ""},
                {500, "<html>down</html>"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    // The loop uses one path for all cases, so each round scripts its own reply just before asking
    // for it.
    server_.script("/v1/llm", ScriptedReply(c.status, c.body).header("Retry-After", "3600"));
    auto sent = request("/v1/llm");
    sent.bodyString = R"({"query":"q"})";
    const auto reply = run(sent);
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    // Asked for in lower case although it was sent as Retry-After: header lookup ignores case, and
    // an absent header gives nullopt, not an empty string.
    EXPECT_EQ(reply->header("retry-after"), "3600");
    EXPECT_EQ(reply->header("Content-Type"), "application/json");
    EXPECT_EQ(reply->header("X-Missing"), std::nullopt);
  }
  // The old form still hands over the body alone, whatever the status.
  std::promise<std::expected<std::string, Error>> body;
  // The callback's parameter type picks the overload. The last scripted reply, the 500 page, is
  // still being repeated and so is the body expected here.
  request("/v1/llm").execute(
      [&](std::expected<std::string, Error> r) { body.set_value(std::move(r)); });
  EXPECT_EQ(body.get_future().get().value(), "<html>down</html>");
  for (const auto& r : server_.requestsTo("/v1/llm")) EXPECT_EQ(r.method, "POST");
}

TEST_F(RestReplyTest, ScriptedRepliesComeInTurnAndTheLastRepeats) {
  server_.script("/x", {ScriptedReply(500), ScriptedReply(200, "b")});
  std::vector<long> statuses;
  // Two replies are scripted and three requests made, so the third gets the second reply again.
  for (int i = 0; i < 3; ++i) statuses.push_back(run(request("/x")).value().status);
  EXPECT_EQ(statuses, (std::vector<long>{500, 200, 200}));
  EXPECT_EQ(run(request("/unscripted")).value().status, 404);
}

TEST_F(RestReplyTest, ABodyOverTheCapIsAFailureNotATruncatedReply) {
  const std::string big(64 * 1024, 'x');
  server_.script("/big", ScriptedReply(200, big));
  // A streamed body announces no length, so the cap is enforced while it arrives.
  server_.on("/streamed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      // The 64 writes of 1024 bytes add up to the same 65536 bytes as the plain reply, and the
      // first one alone already passes the cap of 1000.
      for (int i = 0; i < 64; ++i) sink.write(big.data(), 1024);
      sink.done();
      return true;
    });
  });
  for (const std::string path : {"/big", "/streamed"}) {
    SCOPED_TRACE(path);
    auto capped = request(path);
    capped.maxReplyBytes = 1000;
    const auto reply = run(capped);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), Error::Code::capped);
    EXPECT_EQ(reply.error().underlying(), "the reply is larger than 1000 bytes");

    auto roomy = request(path);
    // The cap is inclusive: a body of exactly maxReplyBytes comes back whole.
    roomy.maxReplyBytes = big.size();
    EXPECT_EQ(run(roomy).value().body.size(), big.size());
  }
}

TEST_F(RestReplyTest, ASlowServerMeetsTheTimeOutAndItsDelayIsCutShort) {
  server_.script("/slow", ScriptedReply(200, "late").after(std::chrono::seconds(30)));
  auto slow = request("/slow");
  slow.timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  const auto reply = run(slow);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code(), Error::Code::network_error);
  // run() reports its own 20-second limit as network_error too. Staying under 10 seconds shows
  // that the request's 300 ms limit ended the transfer, and not that one or the server's 30-second
  // delay.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The server is still sitting in its delay after the client has gone. Interrupting it must bring
  // the reply count to one well before the 30 seconds are over.
  server_.interruptDelays();
  EXPECT_TRUE(server_.waitForReplies(1, std::chrono::seconds(10)));
}

TEST_F(RestReplyTest, ACancelledTransferReportsOnceAndRefusedAddressesFail) {
  server_.script("/slow", ScriptedReply(200).after(std::chrono::seconds(30)));
  auto done = std::make_shared<std::promise<Outcome>>();
  // A second call of this callback would make set_value throw, since a promise can be set only
  // once.
  auto task = request("/slow").execute([done](Outcome r) { done->set_value(std::move(r)); });
  ASSERT_NE(task, nullptr);
  // Cancelling waits until the server has seen the request, so that a transfer under way is
  // cancelled and not one that has yet to start.
  ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(10)));
  task->cancel();
  auto future = done->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(future.get());

  NetworkBuilder builder(session_);
  builder.url = "http://example.com";
  const auto refused = run(builder.build().request("/v1/llm", RequestMethod::post));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().underlying(), "plain http is refused for example.com");
}

}  // namespace
}  // namespace quillfern
