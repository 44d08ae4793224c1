#include "app/qt/WindowCatalogue.h"

#include <array>
#include <utility>

#include "app/qt/StandInView.h"

namespace quillfern {
namespace {

constexpr std::array<std::string_view, 4> kRendered = {kAssistantWindow, kAccountManagerWindow,
                                                       kManageUserWindow, kNuxWindow};
constexpr std::array<std::string_view, 5> kScenes = {
    kAssistantWindow, kAccountManagerWindow, kAboutWindow, kManageUserWindow, kSettingsWindow};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

WindowCatalogue::ViewBuilder standIn(QString heading, QString text, QSize size) {
  // Captures by copy, so the builder outlives these arguments and can run many times, giving a new
  // widget on each call.
  return [=] { return std::make_unique<StandInView>(heading, text, size); };
}

}  // namespace

WindowCatalogue::WindowCatalogue() {
  setView(kAssistantWindow,
          standIn("Quillfern", "Ask about your files, mail, messages and calendar here.",
                  QSize(640, 420)));
  setView(kAccountManagerWindow,
          standIn("Link and Manage accounts", "Your linked accounts and their sources.",
                  QSize(560, 400)));
  setView(kManageUserWindow,
          standIn("Manage user", "Sign in with your e-mail address.", QSize(420, 360)));
  setView(kNuxWindow,
          standIn("Welcome to Quillfern", "Link an account or a folder to start searching it.",
                  QSize(560, 400)));
  setView(kAboutWindow, standIn("About", "Quillfern", QSize(360, 240)));
  setView(kSettingsWindow,
          standIn("Settings", "Crawling, privacy and the keyboard shortcut.", QSize(560, 400)));
}

void WindowCatalogue::setView(std::string_view identifier, ViewBuilder builder) {
  builders_.insert_or_assign(std::string(identifier), std::move(builder));
}

bool WindowCatalogue::isRendered(std::string_view identifier) {
  return contains(kRendered, identifier);
}

bool WindowCatalogue::isScene(std::string_view identifier) { return contains(kScenes, identifier); }

QString WindowCatalogue::windowTitle(std::string_view identifier) {
  static constexpr std::pair<std::string_view, const char*> kTitles[] = {
      {kAssistantWindow, "Assistant \u2014 Quillfern"},
      {kAccountManagerWindow, "Accounts \u2014 Quillfern"},
      {kManageUserWindow, "Sign In \u2014 Quillfern"},
      {kAboutWindow, "About Quillfern"},
      {kNuxWindow, "Welcome to Quillfern"},
      {kSettingsWindow, "Settings \u2014 Quillfern"},
  };
  // The titles hold a non-ASCII dash, hence fromUtf8.
  for (const auto& [name, title] : kTitles)
    if (name == identifier) return QString::fromUtf8(title);
  return QStringLiteral("Quillfern");
}

std::unique_ptr<QWidget> WindowCatalogue::buildRendered(std::string_view identifier,
                                                        std::string* resolved) const {
  // From here on only a name in kRendered is looked up: "settings-window" has a builder but still
  // becomes kNuxWindow, and `resolved` reports that.
  const std::string_view name = isRendered(identifier) ? identifier : kNuxWindow;
  if (resolved != nullptr) *resolved = std::string(name);
  // The map's transparent std::less<> lets find take the string_view without building a
  // std::string.
  return builders_.find(name)->second();
}

std::unique_ptr<QWidget> WindowCatalogue::buildScene(std::string_view identifier) const {
  if (!isScene(identifier)) return nullptr;
  return builders_.find(identifier)->second();
}

}  // namespace quillfern
