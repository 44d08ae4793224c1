// The sign-in page of services that finish their sign-in with a server redirect to an address
// we know (the redirect prefix). The view loads the authorization page in a fresh
// off-the-record profile, so no cookie or site data of an earlier sign-in is ever seen, and
// watches the navigation: a server redirect to the prefix posts "auth_webview_redirect" with
// the whole redirect address. A navigation of any kind to the prefix's own scheme (one that is
// not http or https) is never followed, and schemes the engine does not know are refused
// rather than handed to the desktop's opener. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/RedirectPrefix.h"

class QWebEngineProfile;
class QWebEnginePage;
class QWebEngineView;
class QUrl;

namespace quillfern {

// The user agent of a desktop browser, for services whose sign-in pages refuse embedded ones.
inline constexpr std::string_view kDesktopUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/129.0.0.0 Safari/537.36";

struct AuthWebviewOptions {
  std::string authURL;       // the authorization page
  std::string redirectPath;  // the redirect prefix; one that cannot be parsed catches nothing
  bool userAgent = true;     // present `kDesktopUserAgent` instead of the engine's own
};

class AuthWebview : public QWidget {
 public:
  explicit AuthWebview(AuthWebviewOptions options,
                       QuillfernNotificationCenter& hub = QuillfernNotificationCenter::shared(),
                       QWidget* parent = nullptr);
  ~AuthWebview() override;

  QWebEngineView* loginWebView() const { return view_.get(); }
  QWebEngineProfile* profile() const { return profile_.get(); }
  const AuthWebviewOptions& options() const { return options_; }
  // Called once when the window is closed (by the user or by `close`), unless cleared first.
  void setClosedHandler(std::function<void()> handler) { closed_ = std::move(handler); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Page;
  // Posts when `address` (a server redirect of the main frame) goes to the prefix; returns
  // whether the navigation may go on.
  bool onServerRedirect(const std::string& address);
  // Whether `url` goes to the prefix's scheme when that is one of our own (not http, https).
  bool isOwnScheme(const QUrl& url) const;

  AuthWebviewOptions options_;
  std::optional<RedirectPrefix> prefix_;
  QuillfernNotificationCenter& hub_;
  std::function<void()> closed_;
  // Declared so that they go in the order the engine needs: view, page, then profile.
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEnginePage> page_;
  std::unique_ptr<QWebEngineView> view_;
};

}  // namespace quillfern
