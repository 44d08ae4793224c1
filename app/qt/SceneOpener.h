// Opens and closes the application's scenes by identifier (the windows a view may ask for by
// name: the assistant, the account manager, the about window, the sign-in window, the
// settings). A scene is built the first time it opens and only hidden when it closes, so it
// comes back as the user left it. Main thread only.
#pragma once

#include <QPointer>
#include <map>
#include <string>
#include <string_view>

#include "app/qt/WindowCatalogue.h"
#include "app/qt/WindowController.h"

namespace quillfern {

class SceneOpener {
 public:
  explicit SceneOpener(const WindowCatalogue& catalogue) : catalogue_(catalogue) {}
  ~SceneOpener();

  // The application's opener, for views that open a window by identifier; null outside the
  // application (and in tests that make none).
  static SceneOpener* shared();
  static void setShared(SceneOpener* opener);
  SceneOpener(const SceneOpener&) = delete;
  SceneOpener& operator=(const SceneOpener&) = delete;

  // False for an identifier that is no scene.
  bool open(std::string_view identifier);
  void close(std::string_view identifier);
  // The scene's window once built; null before.
  WindowController* window(std::string_view identifier) const;

 private:
  const WindowCatalogue& catalogue_;
  std::map<std::string, QPointer<WindowController>, std::less<>> windows_;
};

}  // namespace quillfern
