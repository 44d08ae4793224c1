/*
 * Keeps one window per identifier and reuses it: opening looks in the map first and asks the
 * catalogue only when no live window is found.
 */
#include "app/qt/SceneOpener.h"

namespace quillfern {
namespace {

SceneOpener* gShared = nullptr;  // main thread only

}  // namespace

SceneOpener* SceneOpener::shared() { return gShared; }

void SceneOpener::setShared(SceneOpener* opener) { gShared = opener; }

SceneOpener::~SceneOpener() {
  if (gShared == this) gShared = nullptr;
  // A window already destroyed elsewhere reads as null through its QPointer, and deleting null
  // does nothing.
  for (auto& [_, window] : windows_) delete window.data();
}

bool SceneOpener::open(std::string_view identifier) {
  if (auto* existing = window(identifier)) {
    existing->orderFront();
    return true;
  }
  auto view = catalogue_.buildScene(identifier);
  if (!view) return false;
  auto* controller = new WindowController(std::move(view), true);
  controller->setWindowTitle(WindowCatalogue::windowTitle(identifier));
  // Overwrites as well as inserts, because an entry whose window was destroyed stays in the map
  // with a null pointer.
  windows_.insert_or_assign(std::string(identifier), controller);
  controller->orderFront();
  controller->placeCentred();
  return true;
}

void SceneOpener::close(std::string_view identifier) {
  if (auto* existing = window(identifier)) existing->close();
}

WindowController* SceneOpener::window(std::string_view identifier) const {
  const auto it = windows_.find(identifier);
  return it == windows_.end() ? nullptr : it->second.data();
}

}  // namespace quillfern
