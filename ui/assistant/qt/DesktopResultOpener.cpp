/*
 * Hands result links to the desktop. Files go first to the file manager over the session bus, with
 * the containing folder as the fallback; other links go directly to the desktop's URL handler.
 */
#include "ui/assistant/qt/DesktopResultOpener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace quillfern {

void DesktopResultOpener::revealFile(const std::string& fileUrl) {
  const QUrl url(QString::fromStdString(fileUrl));
  if (!url.isValid()) return;
  auto bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                               "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    // Blocks the caller for up to 2000 ms. An error or a timeout is not a ReplyMessage and falls
    // through to the folder.
    const auto reply = bus.call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath()));
}

void DesktopResultOpener::openUrl(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace quillfern
