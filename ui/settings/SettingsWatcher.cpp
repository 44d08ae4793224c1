#include "ui/settings/SettingsWatcher.h"

#include <QPointer>
#include <utility>

#include "runtime/MainQueue.h"

namespace quillfern {

SettingsWatcher::SettingsWatcher(UserData settings, std::vector<std::string> keys,
                                 Listener onChange, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), onChange_(std::move(onChange)) {
  const QPointer<SettingsWatcher> self(this);
  for (auto& key : keys) {
    tokens_.push_back(settings_.addChangeCallback(key, [self](const std::string& changed) {
      // A callback may still run on another thread after its removal: the pointer is only
      // read on the main thread, where the watcher is destroyed.
      postToMain([self, changed] {
        if (self && self->onChange_) self->onChange_(changed);
      });
    }));
  }
}

SettingsWatcher::~SettingsWatcher() {
  for (auto token : tokens_) settings_.removeChangeCallback(token);
}

}  // namespace quillfern
