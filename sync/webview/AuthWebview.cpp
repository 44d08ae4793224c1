#include "sync/webview/AuthWebview.h"

#include <QCloseEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "core/EventPayloads.h"

namespace quillfern {

class AuthWebview::Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, AuthWebview& owner)
      : QWebEnginePage(profile, nullptr), owner_(owner) {}

 protected:
  // Only server redirects of the main frame count: links, scripts and refresh headers of a
  // page are the page's own doing, and a frame inside it is not the sign-in.
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    if (type != NavigationTypeRedirect || !isMainFrame) return !owner_.isOwnScheme(url);
    return owner_.onServerRedirect(address);
  }

 private:
  AuthWebview& owner_;
};

AuthWebview::AuthWebview(AuthWebviewOptions options, QuillfernNotificationCenter& hub,
                         QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      prefix_(RedirectPrefix::parse(options_.redirectPath)),
      hub_(hub),
      // A profile without a storage name is off the record: cookies, cache and site data live
      // in memory and die with it, so each sign-in starts clean.
      profile_(std::make_unique<QWebEngineProfile>()) {
  if (options_.userAgent) {
    profile_->setHttpUserAgent(QString::fromUtf8(kDesktopUserAgent.data(),
                                                 static_cast<qsizetype>(kDesktopUserAgent.size())));
  }
  // An unknown scheme would otherwise go to the desktop's URL opener: a sign-in page must
  // not be able to start programs.
  profile_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  page_ = std::make_unique<Page>(profile_.get(), *this);
  view_ = std::make_unique<QWebEngineView>();
  view_->setPage(page_.get());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_.get());

  const QUrl url(QString::fromStdString(options_.authURL), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) {
    page_->setHtml(QStringLiteral("<p>This sign-in page cannot be opened.</p>"));
    return;
  }
  page_->load(url);
}

AuthWebview::~AuthWebview() {
  // The view leaves the layout before the page and profile it shows are gone.
  view_.reset();
  page_.reset();
  profile_.reset();
}

bool AuthWebview::isOwnScheme(const QUrl& url) const {
  if (!prefix_) return false;
  const QUrl prefix(QString::fromStdString(prefix_->text()));
  const QString scheme = prefix.scheme().toLower();
  return scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
         url.scheme().toLower() == scheme;
}

bool AuthWebview::onServerRedirect(const std::string& address) {
  const QUrl url(QString::fromStdString(address));
  if (!prefix_ || !prefix_->matches(address)) return !isOwnScheme(url);
  postEvent<events::AuthWebviewRedirect>(hub_, address);
  // A web page goes on loading as usual; a sign-in scheme of our own has nothing behind it
  // to load, and following it would only show an error page.
  return !isOwnScheme(url);
}

void AuthWebview::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (auto closed = std::exchange(closed_, nullptr)) closed();
}

}  // namespace quillfern
