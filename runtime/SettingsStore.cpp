/*
 * Keeps one settings file cached in memory and writes changes through to it. forFile hands the
 * users of a file the same store. Reads compare the file's stamp with the cached one and reload on
 * a difference; update edits the file's contents, takes the result over as the new cache and then
 * reports the changed keys. mutex_ covers the cache and the file work, callbacksMutex_ the
 * callback list, and update releases the first before it takes the second.
 */
#include "runtime/SettingsStore.h"

#include <map>
#include <set>

namespace quillfern {

std::shared_ptr<SettingsStore> SettingsStore::forFile(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<SettingsStore>> stores;
  std::error_code ec;
  // weakly_canonical also takes a path that does not exist yet, and it maps different spellings of
  // one path to the same key.
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
  if (ec) canonical = file;
  std::lock_guard lock(mutex);
  auto& slot = stores[canonical.string()];
  // The map holds weak references, so a store goes away with its last user and the next call makes
  // a new one.
  if (auto store = slot.lock()) return store;
  auto store = std::make_shared<SettingsStore>(canonical);
  slot = store;
  return store;
}

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

void SettingsStore::refreshLocked() {
  // A stat per read: cheap, and it lets another process's write show up here at once.
  if (loaded_ && file_.stamp() == stamp_) return;
  cache_ = file_.read(&stamp_);
  loaded_ = true;
}

nlohmann::json SettingsStore::snapshot() {
  std::lock_guard lock(mutex_);
  refreshLocked();
  return cache_;
}

// edit runs with mutex_ held, so it must not read from or update this same store: the mutex is not
// recursive.
SettingsResult SettingsStore::update(const std::function<SettingsResult(SettingsValues&)>& edit) {
  std::set<std::string> changed;
  {
    std::lock_guard lock(mutex_);
    SettingsResult outcome;
    nlohmann::json stored;
    platform::FileStamp stamp;
    auto written = file_.update(
        [&](nlohmann::json& contents) {
          const nlohmann::json before = contents;
          SettingsValues values(contents);
          outcome = edit(values);
          if (!outcome) return false;
          // Compared with the copy taken before the edit, so setting a key to the value it already
          // has notifies nobody.
          for (const auto& [key, value] : contents.items()) {
            auto it = before.find(key);
            if (it == before.end() || *it != value) changed.insert(key);
          }
          for (const auto& [key, value] : before.items())
            if (!contents.contains(key)) changed.insert(key);
          return !changed.empty();
        },
        &stored, &stamp);
    if (!written) {
      loaded_ = false;  // reread next time: the file is as it was
      return std::unexpected(SettingsError::writeFailed);
    }
    if (!outcome) {
      changed.clear();
      loaded_ = false;
      return outcome;
    }
    cache_ = std::move(stored);
    stamp_ = stamp;
    loaded_ = true;
  }
  if (changed.empty()) return {};
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(callbacksMutex_);
    // Copied so that a callback may itself register, remove or update; one removed meanwhile is
    // still called in this round.
    callbacks = callbacks_;
  }
  for (const auto& key : changed)
    for (const auto& c : callbacks)
      if (c.key.empty() || c.key == key) c.callback(key);
  return {};
}

std::uint64_t SettingsStore::addChangeCallback(std::string key, ChangeCallback callback) {
  std::lock_guard lock(callbacksMutex_);
  const auto token = nextToken_++;
  callbacks_.push_back({token, std::move(key), std::move(callback)});
  return token;
}

void SettingsStore::removeChangeCallback(std::uint64_t token) {
  std::lock_guard lock(callbacksMutex_);
  std::erase_if(callbacks_, [&](const Callback& c) { return c.token == token; });
}

}  // namespace quillfern
