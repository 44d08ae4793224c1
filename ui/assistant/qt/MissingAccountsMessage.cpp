/*
 * Builds a notice about accounts in one of two forms, chosen once in the constructor. When some
 * account is configured it is just the given message in smaller type; when there is none it is an
 * invitation with a centred row of service buttons and a plus button for the account manager.
 * Clicks go out through the callbacks passed in, and nothing is updated after construction.
 */
#include "ui/assistant/qt/MissingAccountsMessage.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/Theme.h"

namespace quillfern {

MissingAccountsMessage::MissingAccountsMessage(bool noAccountsConfigured,
                                               const std::string& displayMessage,
                                               std::vector<QuickLinkDefinition> quickLinkOptions,
                                               std::function<void(std::int64_t)> quickAddAccount,
                                               std::function<void()> openAccountManager,
                                               std::function<std::optional<std::string>(
                                                   std::int64_t)> unavailable,
                                               QWidget* parent)
    : QWidget(parent) {
  setObjectName("missingAccountsMessage");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 10);
  // The short form ends here, so no buttons are made and the callbacks go unused.
  if (!noAccountsConfigured) {
    text_ = new QLabel(QString::fromStdString(displayMessage), this);
    text_->setTextFormat(Qt::PlainText);
    // A point smaller than the body text, as the notice reads on the other platform.
    QFont small = text_->font();
    // Scaled by ratio so it follows the user's font size: 13 points become 12, and 26 would become
    // 24.
    small.setPointSizeF(small.pointSizeF() * 12.0 / 13.0);
    text_->setFont(small);
    stack->addWidget(text_);
    return;
  }
  text_ = new QuillfernText("Link your first account to search mail and documents", this);
  text_->setAlignment(Qt::AlignHCenter);
  stack->addWidget(text_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (const auto& option : quickLinkOptions) {
    auto* button = new QToolButton(this);
    button->setIcon(QIcon(iconPixmap(imagePath(option.icon_name), 32, devicePixelRatioF())));
    button->setIconSize({18, 18});
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(QString::fromStdString(option.name));
    button->setAccessibleName("Link a " + QString::fromStdString(option.name) + " account");
    // Copied out of the option so the click handler keeps the number itself and not a reference
    // into quickLinkOptions, which is gone once the constructor returns.
    const auto code = option.serviceCode;
    // As in the account window: offered greyed, saying why, and starting no sign-in.
    if (const auto why = unavailable ? unavailable(code) : std::nullopt) {
      // A disabled button emits no clicked signal, so the connection below can be made for it as
      // well. The reason replaces the service's name in the tooltip, while the accessible name
      // still tells which service it is.
      button->setEnabled(false);
      button->setToolTip(QString::fromStdString(*why));
      button->setAccessibleDescription(QString::fromStdString(*why));
    }
    // The handler owns a copy of the callback, and an empty one makes the click do nothing.
    connect(button, &QToolButton::clicked, this, [quickAddAccount, code] {
      if (quickAddAccount) quickAddAccount(code);
    });
    quick_.push_back(button);
    row->addWidget(button);
  }
  plus_ = new QToolButton(this);
  // In the text's colour: the thin cross in the symbols' grey all but vanished on dark.
  plus_->setIcon(symbolIcon("plus", toQColor(themeTextColor())));
  plus_->setIconSize({16, 16});
  plus_->setCursor(Qt::PointingHandCursor);
  plus_->setToolTip("Link and manage accounts");
  plus_->setAccessibleName(plus_->toolTip());
  connect(plus_, &QToolButton::clicked, this, [openAccountManager] {
    if (openAccountManager) openAccountManager();
  });
  row->addWidget(plus_);
  // Together with the stretch put in first, this keeps the buttons centred however many there are.
  row->addStretch(1);
  stack->addLayout(row);
}

}  // namespace quillfern
