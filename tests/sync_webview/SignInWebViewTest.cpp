/*
 * Runs real sign-in windows against a local HTTP server and checks which redirects are reported to
 * the observers. A test scripts the server's replies, builds the receivers, opens a window on
 * /authorize, and turns the event loop until a load or a report arrives. The server's request log
 * then shows what the engine fetched, and the receivers show what was caught. The URL schemes and
 * the QApplication are set up once for the program, so the tests share them, while each window,
 * hub and server belongs to its test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "sync/webview/AuthWebViewWindowController.h"
#include "sync/webview/AuthWebviewRedirectReceivedObserver.h"
#include "sync/webview/SignInUrlSchemes.h"
#include "sync/webview/SignInWebViewOpener.h"
#include "tests/fixtures/RecordingHttpServer.h"

#if defined(__SANITIZE_ADDRESS__)
// The web engine's own code frees some objects through a base of another size; that code is
// not ours and not instrumented, and the check would stop every test at the first page.
// Every other check of the sanitizer stays on.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

namespace quillfern {
namespace {

// Part of the scheme the redirect tests use, "msauth." followed by this name. Schemes can be
// registered just once per program, so the tests must build theirs from the same name.
constexpr const char* kBundle = "com.example.signin";

// One QApplication for the whole program; the schemes go in before it, as in main().
class WebEngineEnvironment : public ::testing::Environment {
 public:
  // The order matters: the variables are read when Qt and the web engine start, and Qt WebEngine
  // accepts custom schemes only before the application object exists.
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");  // the tests run as root
    ASSERT_TRUE(registerSignInUrlSchemes({kBundle, "", "testkey"}));
    // The application refers to these for its whole life, so they cannot be locals of this call.
    static int argc = 1;
    static char name[] = "test_sync_webview";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    // Too late now: the caller hears of it.
    EXPECT_FALSE(registerSignInUrlSchemes({kBundle, "", ""}));
  }
  // Destroys the application while main() is still running, not during static destruction, when
  // Qt's own globals may already be gone.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
// Runs during static initialisation, so the environment is known before the tests start.
// GoogleTest takes ownership of the object, which is why nothing deletes it here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WebEngineEnvironment);

// Turns the event loop on the calling thread, where the windows live, in slices of up to 20 ms
// until the condition holds or time runs out. The condition is asked once more at the end, so a
// change in the last slice still counts. The result is false on a timeout, and a caller that only
// wants to let time pass may ignore it.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// Tells a painted page from a blank one by comparing every fourth pixel in both directions with
// the top left one. A null image counts as blank.
bool hasTwoColours(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

// Opens a sign-in window and runs it until the page (after any redirect) has loaded.
struct SignIn {
  std::unique_ptr<AuthWebViewWindowController> controller;
  int loads = 0;

  SignIn(const std::string& authURL, const std::string& prefix, bool desktopAgent,
         QuillfernNotificationCenter& hub) {
    controller = showAuthWebViewWindow(authURL, prefix, desktopAgent, hub);
    // The handler holds the address of this object, so a SignIn must stay where it was built. It
    // is connected after the window has opened, which is early enough because the load reports
    // through the event loop. A failed load is counted too, as the result flag is ignored.
    QObject::connect(controller->webview().loginWebView()->page(), &QWebEnginePage::loadFinished,
                     [this](bool) { ++loads; });
  }
  bool waitLoaded() {
    return spinUntil([this] { return loads > 0; });
  }
};

// Two observers built alike on one hub, so a single caught redirect has to reach both. Tests
// create this before the window: the window is given the hub by reference, and reverse destruction
// order then makes the hub outlive it.
struct Receivers {
  QuillfernNotificationCenter hub;
  std::shared_ptr<AuthWebviewRedirectReceivedObserver> hubReceiver =
      std::make_shared<AuthWebviewRedirectReceivedObserver>();
  std::shared_ptr<AuthWebviewRedirectReceivedObserver> connectorReceiver =
      std::make_shared<AuthWebviewRedirectReceivedObserver>();
  Receivers() {
    hub.addObserver(hubReceiver, hubReceiver->eventName());
    hub.addObserver(connectorReceiver, connectorReceiver->eventName());
  }
};

// Scripting a path again replaces its reply, so a test can call this repeatedly with new targets
// on one server. "/boxed" is there as a path that begins with the text "/box" without being that
// page or one below it.
void serveSignInPages(test::RecordingHttpServer& server, const std::string& redirectTo) {
  server.script("/authorize", test::ScriptedReply(302, "").header("Location", redirectTo));
  server.script(
      "/box",
      test::ScriptedReply(200, "<html><body><h1>Signed in</h1></body></html>").type("text/html"));
  server.script("/boxed",
                test::ScriptedReply(200, "<html><body>elsewhere</body></html>").type("text/html"));
}

TEST(SignInWebViewTest, ServerRedirectToThePrefixIsCaughtOnceWithTheWholeAddress) {
  test::RecordingHttpServer server;
  const std::string redirect = server.baseURL() + "/box?code=abc123&state=s1";
  serveSignInPages(server, redirect);
  Receivers r;
  // The prefix stops at /box, without a query, while the address expected back carries the code
  // and state as the server sent them.
  SignIn signIn(server.baseURL() + "/authorize", server.baseURL() + "/box", false, r.hub);
  ASSERT_TRUE(signIn.waitLoaded());
  // The redirect page itself was loaded, and its ordinary load posted nothing more.
  ASSERT_EQ(server.requestsTo("/box").size(), 1u);
  for (const auto& receiver : {r.hubReceiver, r.connectorReceiver}) {
    EXPECT_EQ(receiver->changeCount(), 1);
    EXPECT_TRUE(receiver->stateChanged());
    EXPECT_EQ(receiver->redirectURL(), redirect);
  }
  // Without the desktop agent the page sees the engine's own.
  const auto authorize = server.requestsTo("/authorize");
  ASSERT_EQ(authorize.size(), 1u);
  EXPECT_NE(authorize[0].header("User-Agent"), kDesktopUserAgent);
  EXPECT_NE(authorize[0].header("User-Agent").find("QtWebEngine"), std::string::npos);

  auto& window = signIn.controller->webview();
  EXPECT_EQ(window.windowTitle().toStdString(), "Login \u2014 Quillfern");
  EXPECT_EQ(window.size(), QSize(800, 800));
  // The page paints after it has loaded: wait for its first frame with text on it.
  QImage shot;
  // Each try overwrites the picture, so when the wait succeeds it holds the very frame that
  // passed, and that one is saved below.
  EXPECT_TRUE(spinUntil(
      [&] {
        shot = window.grab().toImage();
        return hasTwoColours(shot);
      },
      10000));
  // Into the build folder, beside bin/ where this program runs from.
  const auto file = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                    "signin-webview.png";
  EXPECT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));
}

TEST(SignInWebViewTest, RedirectsToLookAlikeAddressesAreFollowedButNotCaught) {
  test::RecordingHttpServer server;
  test::RecordingHttpServer otherPort;
  otherPort.script("/box", test::ScriptedReply(200, "<p>other port</p>").type("text/html"));
  const std::string port = std::to_string(server.port());
  // Each target resembles the prefix but differs in one part: "/boxed" continues the last segment,
  // "localhost" is another spelling of the host, and the last has a different port. The final
  // field names the server whose log must show the visit, which proves that the redirect was
  // followed.
  const struct {
    std::string name, redirectTo, reachedPath;
    test::RecordingHttpServer* reached;
  } kCases[] = {
      {"path not on a segment boundary", server.baseURL() + "/boxed?code=1", "/boxed", &server},
      {"another host name for the same server", "http://localhost:" + port + "/box?code=1", "/box",
       &server},
      {"another port", otherPort.baseURL() + "/box?code=1", "/box", &otherPort},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    serveSignInPages(server, c.redirectTo);
    // The servers keep their logs across the cases, so a visit is judged by the increase and not
    // by the total.
    const size_t before = c.reached->requestsTo(c.reachedPath).size();
    Receivers r;
    SignIn signIn(server.baseURL() + "/authorize", server.baseURL() + "/box", false, r.hub);
    ASSERT_TRUE(signIn.waitLoaded());
    EXPECT_EQ(c.reached->requestsTo(c.reachedPath).size(), before + 1);
    EXPECT_EQ(r.hubReceiver->changeCount(), 0);
    EXPECT_EQ(r.hubReceiver->redirectURL(), "");
  }
}

// The agent has to be in place before the first navigation. Exactly one request per path also
// rules out a first try with the engine's own agent followed by a reload.
TEST(SignInWebViewTest, DesktopUserAgentIsSentFromTheFirstRequest) {
  test::RecordingHttpServer server;
  serveSignInPages(server, server.baseURL() + "/box?code=1");
  Receivers r;
  SignIn signIn(server.baseURL() + "/authorize", server.baseURL() + "/box", true, r.hub);
  ASSERT_TRUE(signIn.waitLoaded());
  for (const std::string path : {"/authorize", "/box"}) {
    const auto requests = server.requestsTo(path);
    ASSERT_EQ(requests.size(), 1u) << path;
    EXPECT_EQ(requests[0].header("User-Agent"), kDesktopUserAgent) << path;
  }
}

TEST(SignInWebViewTest, APrefixEndingInAQueryCatchesItsPageWithTheCodeIntact) {
  // A redirect page that names its client in the query, as the Slack sign-in's does.
  test::RecordingHttpServer server;
  const std::string page = server.baseURL() + "/slack/?client_id12.34";
  // The escapes %2B, %2F and %3D must come back undecoded: a bare + could later be read as a space
  // and spoil the code. The match holds because the prefix is followed by &, where a new query
  // item starts.
  const std::string redirect = page + "&code=a%2Bb%2Fc%3D&state=s1";
  serveSignInPages(server, redirect);
  // Replies are looked up by path alone, so the query does not appear here.
  server.script("/slack/", test::ScriptedReply(200, "<p>linked</p>").type("text/html"));
  Receivers r;
  SignIn signIn(server.baseURL() + "/authorize", page, true, r.hub);
  ASSERT_TRUE(signIn.waitLoaded());
  EXPECT_EQ(r.connectorReceiver->changeCount(), 1);
  EXPECT_EQ(r.connectorReceiver->redirectURL(), redirect);
  EXPECT_EQ(server.requestsTo("/authorize").at(0).header("User-Agent"), kDesktopUserAgent);

  // Another client's page on the same path is followed but not caught.
  Receivers other;
  test::RecordingHttpServer second;
  // "12.345" begins with "12.34", so a plain text comparison would catch this page. The character
  // after the prefix is 5 and not &, so it belongs to another client.
  serveSignInPages(second, second.baseURL() + "/slack/?client_id12.345&code=x");
  second.script("/slack/", test::ScriptedReply(200, "<p>other</p>").type("text/html"));
  SignIn otherSignIn(second.baseURL() + "/authorize", second.baseURL() + "/slack/?client_id12.34",
                     true, other.hub);
  ASSERT_TRUE(otherSignIn.waitLoaded());
  EXPECT_EQ(other.connectorReceiver->changeCount(), 0);
}

TEST(SignInWebViewTest, EachSignInStartsWithoutTheCookiesOfTheLastOne) {
  test::RecordingHttpServer server;
  // Max-Age makes this a lasting cookie, not one that ends with the session, so it would turn up
  // in the second round if the windows shared storage.
  server.script("/authorize", test::ScriptedReply(302, "")
                                  .header("Location", server.baseURL() + "/box?code=1")
                                  .header("Set-Cookie", "session=earlier; Path=/; Max-Age=3600"));
  server.script("/box", test::ScriptedReply(200, "<p>ok</p>").type("text/html"));
  // The window is destroyed at the end of each round, so the second one opens after the first is
  // completely gone.
  for (int round = 0; round < 2; ++round) {
    Receivers r;
    SignIn signIn(server.baseURL() + "/authorize", server.baseURL() + "/box", false, r.hub);
    ASSERT_TRUE(signIn.waitLoaded());
  }
  const auto authorize = server.requestsTo("/authorize");
  ASSERT_EQ(authorize.size(), 2u);
  // Index 1 is the second round's first request, the one that would carry a cookie left over from
  // the first round.
  EXPECT_EQ(authorize[1].headerCount("Cookie"), 0u);
  // Within one sign-in the cookie does travel: the profile is a working one.
  const auto box = server.requestsTo("/box");
  ASSERT_EQ(box.size(), 2u);
  EXPECT_EQ(box[0].header("Cookie"), "session=earlier");
}

TEST(SignInWebViewTest, RedirectToARegisteredSchemeIsCaughtAndAnUnregisteredOneNever) {
  test::RecordingHttpServer server;
  const std::string registered = std::string("msauth.") + kBundle + "://auth?code=xyz";
  {
    serveSignInPages(server, registered);
    Receivers r;
    SignIn signIn(server.baseURL() + "/authorize", std::string("msauth.") + kBundle + "://auth",
                  false, r.hub);
    // Waits for the report itself and not for a finished load, since the target is no web page
    // that the server could deliver.
    ASSERT_TRUE(spinUntil([&] { return r.hubReceiver->changeCount() > 0; }));
    EXPECT_EQ(r.hubReceiver->redirectURL(), registered);
  }
  {
    // The same redirect to a scheme nobody registered never reaches the navigation check.
    serveSignInPages(server, "unregistered-scheme://auth?code=xyz");
    Receivers r;
    // Prefix and redirect agree here, so the missing registration is the only thing that keeps the
    // redirect from being caught.
    SignIn signIn(server.baseURL() + "/authorize", "unregistered-scheme://auth", false, r.hub);
    // Two requests, because the block above already made one to the same server.
    ASSERT_TRUE(spinUntil([&] { return server.requestsTo("/authorize").size() == 2; }));
    // The result is ignored on purpose: whether a load finishes is not the point. The wait gives a
    // wrong report up to three seconds to show itself before the count is checked.
    spinUntil([&] { return signIn.loads > 0; }, 3000);
    EXPECT_EQ(r.hubReceiver->changeCount(), 0);
  }
}

TEST(SignInWebViewTest, ClosingTheWindowByHandReportsNothing) {
  test::RecordingHttpServer server;
  server.script("/authorize", test::ScriptedReply(200, "<p>sign in here</p>").type("text/html"));
  Receivers r;
  SignIn signIn(server.baseURL() + "/authorize", server.baseURL() + "/box", false, r.hub);
  ASSERT_TRUE(signIn.waitLoaded());
  signIn.controller->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(signIn.controller->webview().isVisible());
  // Observers on the hub hear of redirects only; a window closed early leaves their count at zero.
  EXPECT_EQ(r.hubReceiver->changeCount(), 0);
}

TEST(SignInWebViewTest, OnlyAServerRedirectToTheOwnSchemeCountsAndNoneIsFollowed) {
  test::RecordingHttpServer server;
  const std::string prefix = std::string("msauth.") + kBundle + "://auth";
  // A page that sends itself to the scheme by script: not the sign-in's end, and never opened.
  server.script("/authorize",
                test::ScriptedReply(200, "<html><body><script>window.location.href = '" + prefix +
                                             "?code=fromscript';</script>page</body></html>")
                    .type("text/html"));
  Receivers r;
  SignIn signIn(server.baseURL() + "/authorize", prefix, false, r.hub);
  ASSERT_TRUE(signIn.waitLoaded());
  // The condition is never true, so this simply runs the loop for a second, time enough for the
  // page's script to attempt its navigation.
  spinUntil([] { return false; }, 1000);
  EXPECT_EQ(r.hubReceiver->changeCount(), 0);
  // The view's address is read to show that the script did not move the window to the scheme.
  const auto shown = signIn.controller->webview().loginWebView()->url().toString().toStdString();
  EXPECT_FALSE(shown.starts_with("msauth.")) << shown;
  // Schemes the engine does not know never reach the desktop's opener.
  EXPECT_EQ(signIn.controller->webview().profile()->settings()->unknownUrlSchemePolicy(),
            QWebEngineSettings::DisallowUnknownUrlSchemes);
}

TEST(SignInWebViewTest, TheOpenerCatchesTheRedirectAndHearsOfTheUsersClose) {
  test::RecordingHttpServer server;
  const std::string prefix = std::string("msauth.") + kBundle + "://auth";
  const std::string redirect = prefix + "?code=M.C5%2Bx&state=s1";
  serveSignInPages(server, redirect);
  Receivers r;
  int closedByUser = 0;
  // The last field is the callback for a close by the user; the false before it leaves the
  // engine's own agent in place.
  SignInWindowRequest request{server.baseURL() + "/authorize", prefix, false,
                              [&closedByUser] { ++closedByUser; }};
  auto window = openSignInWebView(request, r.hub);
  ASSERT_TRUE(window);
  ASSERT_TRUE(spinUntil([&] { return r.hubReceiver->changeCount() > 0; }));
  EXPECT_EQ(r.hubReceiver->redirectURL(), redirect);
  // This goes through the returned window object, which is the program's way to close and must not
  // run the callback.
  window->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(closedByUser, 0) << "closing it from the program is no cancellation";

  // The user's close is heard once.
  server.script("/authorize", test::ScriptedReply(200, "<p>sign in</p>").type("text/html"));
  // Opened without the opener, so that the test can reach the view and set the callback on the
  // controller itself.
  SignIn byHand(server.baseURL() + "/authorize", prefix, false, r.hub);
  ASSERT_TRUE(byHand.waitLoaded());
  byHand.controller->onClosedByUser([&closedByUser] { ++closedByUser; });
  // Closing the widget directly stands in for the user's click, unlike close() on the controller.
  // The second call finds the window already closed and must not count again, so the total goes
  // from 0 to 1.
  byHand.controller->webview().close();
  byHand.controller->webview().close();
  QCoreApplication::processEvents();
  EXPECT_EQ(closedByUser, 1);
}

// An empty input adds no scheme, and capitals are lowered, as in "com.Example.App". The key "bad
// key/" holds a space and a slash, which a URL scheme may not contain, so it is dropped while the
// valid name beside it is kept.
TEST(SignInUrlSchemesTest, ListsEachConfiguredSchemeOnceInLowerCase) {
  const struct {
    std::string name;
    SignInSchemeInputs inputs;
    std::vector<std::string> schemes;
  } kCases[] = {
      {"all three",
       {"com.Example.App", "123-abc", "k3y"},
       {"msauth.com.example.app", "com.googleusercontent.apps.123-abc", "db-k3y"}},
      {"nothing configured", {"", "", ""}, {}},
      {"a key that cannot form a scheme", {"app", "", "bad key/"}, {"msauth.app"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signInUrlSchemes(c.inputs), c.schemes);
  }
}

}  // namespace
}  // namespace quillfern
