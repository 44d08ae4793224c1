// The windows the application builds by identifier, and the view each one holds. Two kinds
// of opening use it:
// - rendering (a window request, "invoke_window", or the first-run check): "assistant-window",
//   "account-manager-window", "manage-user-window"; any other identifier, "nux-window" and
//   "about-window" included, builds the first-run window;
// - scenes (a view opening a window by identifier through SceneOpener): "assistant-window",
//   "account-manager-window", "about-window", "manage-user-window", "settings-window".
// Until their issues land, every window holds a stand-in; a real view takes its place
// through `setView`.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quillfern {

inline constexpr std::string_view kAssistantWindow = "assistant-window";
inline constexpr std::string_view kAccountManagerWindow = "account-manager-window";
inline constexpr std::string_view kManageUserWindow = "manage-user-window";
inline constexpr std::string_view kAboutWindow = "about-window";
inline constexpr std::string_view kNuxWindow = "nux-window";
inline constexpr std::string_view kSettingsWindow = "settings-window";

class WindowCatalogue {
 public:
  using ViewBuilder = std::function<std::unique_ptr<QWidget>()>;

  // Every window with its stand-in.
  WindowCatalogue();

  void setView(std::string_view identifier, ViewBuilder builder);

  // What rendering builds for `identifier`: the first-run window for names it does not
  // render. Sets `resolved` to the identifier actually built.
  std::unique_ptr<QWidget> buildRendered(std::string_view identifier, std::string* resolved) const;
  static bool isRendered(std::string_view identifier);

  // The view of a scene; null for an identifier that is no scene.
  std::unique_ptr<QWidget> buildScene(std::string_view identifier) const;
  static bool isScene(std::string_view identifier);

  // What a window of `identifier` is called in task lists and window switchers: each its own
  // name, the product's after it ("Quillfern" for an identifier it does not know).
  static QString windowTitle(std::string_view identifier);

 private:
  std::map<std::string, ViewBuilder, std::less<>> builders_;
};

}  // namespace quillfern
