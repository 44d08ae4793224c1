/*
 * Builds the page that teaches the global shortcut and ends the first run. The constructor reads
 * the desktop's style and the shortcut's text once, lays out the page and draws the light picture;
 * showEvent() changes to the dark picture where needed and reports the page as seen. "Search now"
 * records the end of the first run and posts a request for the assistant window, leaving the
 * windows themselves to whoever listens on the hub.
 */
#include "ui/firstrun/qt/KeyboardShortcutView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/EventPayloads.h"
#include "runtime/Analytics.h"
#include "ui/firstrun/qt/PageParts.h"
#include "ui/theme/Localized.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

constexpr QSize kPictureSize(300, 50);

}  // namespace

// The style is read through environment_, as the parameter has been moved from; environment_ must
// stay declared before currentStyle_.
KeyboardShortcutView::KeyboardShortcutView(Environment environment, QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      currentStyle_(environment_.interfaceStyle ? environment_.interfaceStyle()
                                                : readInterfaceStyleSource()) {
  setObjectName("keyboardShortcutView");
  // A NavigationStack that holds this page shows this title in its bar.
  setWindowTitle(localized(kNavigationTitle));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->addSpacing(50);
  auto* first = makeLine(
      localized("Hit Super+Shift+K from inside any app to search across your mails, documents "
                "and messages"),
      this, true);
  first->setObjectName("shortcutText");
  layout->addWidget(first);
  layout->addSpacing(100);
  picture_ = new QLabel(this);
  picture_->setObjectName("shortcutPicture");
  // The fixed size keeps the lines below in place when the picture is replaced.
  picture_->setFixedSize(kPictureSize);
  layout->addWidget(picture_, 0, Qt::AlignHCenter);
  layout->addSpacing(100 + 50);
  layout->addWidget(
      makeLine(localized("Try it now or click the button below to launch the search bar"), this));
  layout->addSpacing(10);
  const std::string shortcut =
      environment_.assistantShortcutText ? environment_.assistantShortcutText() : std::string();
  // Verbatim: the registry's text is no key of the string tables.
  const QString label = shortcut.empty()
                            ? QString("Search now")
                            : QString("Search now   ") + QString::fromStdString(shortcut);
  search_ = makeProminentButton(label, this);
  search_->setObjectName("searchNowButton");
  layout->addWidget(search_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  connect(search_, &QPushButton::clicked, this, [this] {
    (void)environment_.settings.setBool("nuxShown", true);
    // The setting is written before the event is posted, so a handler that reads it finds the new
    // value. The result of the write is dropped: the window is asked for either way.
    QuillfernNotificationCenter& hub =
        environment_.hub != nullptr ? *environment_.hub : QuillfernNotificationCenter::shared();
    postEvent<events::InvokeWindow>(hub, std::string("assistant-window"));
  });
  drawPicture();
}

void KeyboardShortcutView::track(std::string_view type, std::string_view text) const {
  if (environment_.trackEvent) {
    environment_.trackEvent(type, text);
  } else {
    // The free function from the analytics header, not the environment's member of the same name.
    trackEvent(type, text);
  }
}

void KeyboardShortcutView::drawPicture() {
  const QPixmap image = iconPixmap(imagePath(shortcutImage_.toStdString()), kPictureSize.width(),
                                   devicePixelRatioF());
  picture_->setPixmap(tintedPixmap(image, accentColor()));
}

void KeyboardShortcutView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The name comparison limits the redraw to the first show in the dark style; later shows find
  // the dark picture in place.
  if (currentStyle_ == InterfaceStyle::Dark && shortcutImage_ != "keyboard_shortcut_dark") {
    shortcutImage_ = "keyboard_shortcut_dark";
    drawPicture();
  }
  // Sent at each show, so a page that is hidden and shown again reports again.
  track("nuxKeyboardShortcut", "");
}

}  // namespace quillfern
