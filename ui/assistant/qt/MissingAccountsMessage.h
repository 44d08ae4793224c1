// The account notice under the query row: with no account linked, the invitation to link a
// first one (Google, Microsoft and Slack buttons and "plus" for the account window); with
// accounts still in their first crawl, the indexing notice text.
#pragma once

#include <QLabel>
#include <QToolButton>
#include <functional>
#include <optional>
#include <vector>

#include "ui/assistant/AssistantModel.h"

namespace quillfern {

class MissingAccountsMessage : public QWidget {
 public:
  MissingAccountsMessage(bool noAccountsConfigured, const std::string& displayMessage,
                         std::vector<QuickLinkDefinition> quickLinkOptions,
                         std::function<void(std::int64_t)> quickAddAccount,
                         std::function<void()> openAccountManager,
                         // Why a service's button is disabled; absent while it can be used.
                         std::function<std::optional<std::string>(std::int64_t)> unavailable = {},
                         QWidget* parent = nullptr);

  QLabel* text() const { return text_; }
  const std::vector<QToolButton*>& quickButtons() const { return quick_; }
  QToolButton* plusButton() const { return plus_; }  // null for the indexing notice

 private:
  QLabel* text_ = nullptr;
  std::vector<QToolButton*> quick_;
  QToolButton* plus_ = nullptr;
};

}  // namespace quillfern
