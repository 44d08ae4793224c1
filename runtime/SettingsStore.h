// The in-process side of one settings file: a cached copy of its object, refreshed when
// another process has replaced the file, and the change callbacks of this process. Every
// `UserData` on the same file shares one store, so all of them see the same values at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/SettingsFile.h"
#include "runtime/SettingsValues.h"

namespace quillfern {

class SettingsStore {
 public:
  using ChangeCallback = std::function<void(const std::string& key)>;

  // The one store of `file` in this process.
  static std::shared_ptr<SettingsStore> forFile(const std::filesystem::path& file);

  explicit SettingsStore(std::filesystem::path file);

  const std::filesystem::path& path() const { return file_.path(); }

  // A copy of the current object.
  nlohmann::json snapshot();

  // Reads a value through `read` on the current object without copying all of it.
  template <class F>
  auto read(F&& read) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    SettingsValues values(cache_);
    return read(static_cast<const SettingsValues&>(values));
  }

  // One read-modify-write, atomic across the threads and processes that share the file.
  // `edit` may return an error to abandon the change. Callbacks of the changed keys run after
  // the write, on this thread, outside every lock.
  SettingsResult update(const std::function<SettingsResult(SettingsValues&)>& edit);

  // `key` empty: called for every key. Returns a token for `removeChangeCallback`.
  std::uint64_t addChangeCallback(std::string key, ChangeCallback callback);
  void removeChangeCallback(std::uint64_t token);

 private:
  void refreshLocked();

  struct Callback {
    std::uint64_t token;
    std::string key;
    ChangeCallback callback;
  };

  std::mutex mutex_;  // guards the cache, and orders the writers of this process
  platform::SettingsFile file_;
  nlohmann::json cache_ = nlohmann::json::object();
  platform::FileStamp stamp_{};
  bool loaded_ = false;

  std::mutex callbacksMutex_;
  std::vector<Callback> callbacks_;
  std::uint64_t nextToken_ = 1;
};

}  // namespace quillfern
