/*
 * Covers the path of a request from NetworkBuilder through NetworkTask and Request to a
 * CurlSession, and the reply back to the callback. Some tests only inspect the request's fields;
 * others send it to a local recording server and compare what arrived. The helper run turns the
 * callback into a plain return value. Failures to get a reply all surface as invalid_response,
 * whereas an HTTP error status still counts as success.
 */
#include <gtest/gtest.h>

#include <future>

#include "runtime/CurlSession.h"
#include "runtime/Network.h"
#include "tests/fixtures/RecordingHttpServer.h"

namespace quillfern {
namespace {

using test::RecordingHttpServer;

// Blocks the test until the callback has delivered its result. A timeout is reported as not_found,
// so tests that expect invalid_response cannot mistake a hang for the right failure.
std::expected<std::string, Error> run(const Network::Request& request) {
  std::promise<std::expected<std::string, Error>> done;
  request.execute([&](std::expected<std::string, Error> r) { done.set_value(std::move(r)); });
  // Taking the future after execute loses nothing, because a value that is already set stays in
  // the promise's shared state.
  auto future = done.get_future();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return std::unexpected(Error(Error::Code::not_found, "test timed out"));
  }
  return future.get();
}

class NetworkTest : public ::testing::Test {
 protected:
  // Builds a task aimed at the local server; an empty auth stands for a request without
  // authorization.
  Network::NetworkTask task(std::string auth = {}) {
    NetworkBuilder builder(session_);
    builder.url = server_.baseURL();
    builder.authorizationKey = std::move(auth);
    return builder.build();
  }
  std::shared_ptr<CurlSession> session_ = std::make_shared<CurlSession>();
  RecordingHttpServer server_;
};

TEST_F(NetworkTest, BuildCopiesTheBuilderAsItIsNow) {
  NetworkBuilder builder(session_);
  builder.url = "https://api.example.com";
  builder.authorizationKey = "Bearer t";
  auto built = builder.build();
  // Changing the builder after build must not reach the task made from it.
  builder.url = "https://changed.example.com";
  EXPECT_EQ(built.baseURL, "https://api.example.com");
  EXPECT_EQ(built.authorizationKey, "Bearer t");
  EXPECT_EQ(built.contentTypeValue, "application/json");
  EXPECT_TRUE(built.bodyString.empty());
  EXPECT_TRUE(built.methodString.empty());
  auto request = built.request("/v1/items", RequestMethod::put);
  EXPECT_EQ(request.methodString, "PUT");
  EXPECT_EQ(request.path, "/v1/items");
  EXPECT_TRUE(request.valuesAdditional.empty());
  EXPECT_TRUE(request.bodyString.empty());
}

// GET parameters extend the path and POST parameters extend the body. The two ways of adding
// differ: addParameters joins a whole map as a=1&b=2, while addParameter appends one pair at a
// time.
TEST_F(NetworkTest, ParametersGoToPathOrBody) {
  const std::map<std::string, std::string> ab{{"a", "1"}, {"b", "2"}};
  auto get = task().request("/x", RequestMethod::get);
  get.addParameters(ab);
  EXPECT_EQ(get.path, "/x?a=1&b=2");
  EXPECT_TRUE(get.bodyString.empty());

  auto post = task().request("/x", RequestMethod::post);
  post.addParameters(ab);
  EXPECT_EQ(post.path, "/x");
  EXPECT_EQ(post.bodyString, "a=1&b=2");

  auto form = task().request("/token", RequestMethod::post);
  form.addParameter("code", "x").addParameter("grant_type", "authorization_code");
  // In a body every single pair brings its own &, even the first, hence the leading one.
  EXPECT_EQ(form.bodyString, "&code=x&grant_type=authorization_code");

  auto chained = task().request("/x", RequestMethod::get);
  chained.addParameter("a", "1").addParameter("b", "2").addParameter("c", "");
  // The first pair opens the query with ? and the next is joined with &. The pair with the empty
  // value is left out altogether.
  EXPECT_EQ(chained.path, "/x?a=1&b=2");

  auto paging = task().request("/v1.0/me/messages?%24skip=10", RequestMethod::get);
  paging.addParameter("a", "1");
  // The path already contains a ?, so the new pair is joined with &, and the encoded %24skip is
  // not encoded a second time.
  EXPECT_EQ(paging.path, "/v1.0/me/messages?%24skip=10&a=1");

  auto empty = task().request("/x", RequestMethod::get);
  empty.addParameters({});
  // An empty map still adds the question mark.
  EXPECT_EQ(empty.path, "/x?");
}

TEST_F(NetworkTest, RawValuesAreEncodedSoTheyCannotInjectParameters) {
  server_.on("/token", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  auto request = task().request("/token", RequestMethod::post);
  request.contentTypeValue = "application/x-www-form-urlencoded";
  request.addParameter("code", "a&grant_type=evil+x#y").addParameter("redirect_uri", "app:/cb");
  ASSERT_TRUE(run(request).has_value());
  const auto sent = server_.requests().at(0);
  // Inside the value & becomes %26, = becomes %3D, + becomes %2B and # becomes %23, so the
  // separators left in the body are those between the pairs.
  EXPECT_EQ(sent.body, "&code=a%26grant_type%3Devil%2Bx%23y&redirect_uri=app%3A%2Fcb");
  httplib::Params parsed;
  // Parses the body as a form reader would: there is no grant_type parameter, and code comes back
  // as the original text.
  httplib::detail::parse_query_text(sent.body, parsed);
  EXPECT_EQ(parsed.count("grant_type"), 0u);
  EXPECT_EQ(parsed.find("code")->second, "a&grant_type=evil+x#y");

  auto get = task().request("/search", RequestMethod::get);
  get.addParameter("q", "cats & dogs #1");
  ASSERT_TRUE(run(get).has_value());
  // In a query a space is sent as %20, and # as %23, since a bare # would begin the fragment and
  // cut the value short.
  EXPECT_EQ(server_.requests().at(1).target, "/search?q=cats%20%26%20dogs%20%231");
}

TEST_F(NetworkTest, ServerSeesMethodHeadersAndBody) {
  server_.on("/v1/items", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  auto request = task("Bearer secret-token").request("/v1/items", RequestMethod::put);
  request.bodyString = R"({"a":1})";
  // Two separate entries are added to show that the headers of both are sent, not just those of
  // the last.
  request.valuesAdditional.push_back({{"X-One", "1"}});
  request.valuesAdditional.push_back({{"X-Two", "2"}});
  auto reply = run(request);
  ASSERT_TRUE(reply.has_value()) << reply.error().description();
  EXPECT_EQ(*reply, "ok");
  const auto sent = server_.requests().at(0);
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.body, R"({"a":1})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(sent.header("X-One"), "1");
  EXPECT_EQ(sent.header("X-Two"), "2");

  // A GET without authorization still sends the content type and no Authorization header.
  ASSERT_TRUE(run(task().request("/v1/items", RequestMethod::get)).has_value());
  const auto plain = server_.requests().at(1);
  EXPECT_EQ(plain.method, "GET");
  EXPECT_EQ(plain.header("Content-Type"), "application/json");
  EXPECT_EQ(plain.headerCount("Authorization"), 0u);
}

// The status code plays no part in the result. The caller gets the body of a 500 as a success and
// has to look into it to notice the error.
TEST_F(NetworkTest, AnyReplyWithABodyIsSuccessAndNoReplyIsInvalidResponse) {
  server_.on("/boom", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"error":"internal"})", "application/json");
  });
  server_.on("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  auto boom = run(task().request("/boom", RequestMethod::get));
  ASSERT_TRUE(boom.has_value());
  EXPECT_EQ(*boom, R"({"error":"internal"})");
  auto empty = run(task().request("/empty", RequestMethod::get));
  ASSERT_TRUE(empty.has_value());
  // A 204 has no body, yet it is a reply, so it gives an empty string and not an error.
  EXPECT_EQ(*empty, "");

  // Nothing listens on port 1 of the loopback address.
  NetworkBuilder dead(session_);
  dead.url = "http://127.0.0.1:1";
  auto none = run(dead.build().request("/x", RequestMethod::get));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), Error::Code::invalid_response);
}

// Plain http to a host that is not loopback, another scheme, text that is no address and an empty
// base all end in the same error through the callback.
TEST_F(NetworkTest, UnsafeOrBrokenAddressesAnswerInvalidResponse) {
  for (const char* base : {"http://example.com", "ftp://127.0.0.1", "not an address", ""}) {
    SCOPED_TRACE(base);
    NetworkBuilder builder(session_);
    builder.url = base;
    auto reply = run(builder.build().request("/x", RequestMethod::get));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().code(), Error::Code::invalid_response);
  }
  EXPECT_FALSE(CurlSession::refusalReason("http://10.0.0.1/x").empty());
  EXPECT_TRUE(CurlSession::refusalReason("http://[::1]:8080/x").empty());
  EXPECT_TRUE(CurlSession::refusalReason("https://api.example.com/x").empty());
}

TEST_F(NetworkTest, StalledTransferEndsAsInvalidResponse) {
  CurlSession::Options options;
  // One second without progress ends the transfer, well before the handler's ten seconds and the
  // twenty that run allows.
  options.stallTime = std::chrono::seconds(1);
  auto impatient = std::make_shared<CurlSession>(options);
  std::promise<void> release;
  // The handler is stored as a copyable callable; a shared future can be copied along with it, a
  // plain one cannot.
  auto released = release.get_future().share();
  server_.on("/hang", [released](const httplib::Request&, httplib::Response& res) {
    released.wait_for(std::chrono::seconds(10));
    res.set_content("late", "text/plain");
  });
  NetworkBuilder builder(impatient);
  builder.url = server_.baseURL();
  auto reply = run(builder.build().request("/hang", RequestMethod::get));
  // Lets the handler finish now instead of sitting out its ten seconds. It comes before the
  // assertions so that a failing one cannot skip it.
  release.set_value();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code(), Error::Code::invalid_response);
}

}  // namespace
}  // namespace quillfern
