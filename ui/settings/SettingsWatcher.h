// Settings keys a view shows, watched so that a value written elsewhere (another tab, the
// crawler lifting a pause on its own thread) shows at once. The settings store calls back on
// the writing thread; the watcher hands each change to the main queue and calls `onChange`
// there, and drops changes that arrive after it is gone. The listener reads the value itself,
// so changes of one key that arrive together are seen as their last value.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/UserData.h"

namespace quillfern {

class SettingsWatcher : public QObject {
 public:
  using Listener = std::function<void(const std::string& key)>;

  // Owned by `parent` (the view), so it goes with it.
  SettingsWatcher(UserData settings, std::vector<std::string> keys, Listener onChange,
                  QObject* parent);
  ~SettingsWatcher() override;

 private:
  UserData settings_;
  Listener onChange_;
  std::vector<std::uint64_t> tokens_;
};

}  // namespace quillfern
