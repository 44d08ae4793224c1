// The application's settings ("user defaults"): a typed key-value store kept as a JSON file in
// $XDG_CONFIG_HOME/quillfern/settings.json, plus the application's own bookkeeping on top of
// it (the current release, granted local folders with their bookmarks, and the tokens that
// earlier builds kept in the settings).
//
// Every `UserData` made with the default constructor works on the same standard file and sees
// the same values; `UserData(file)` works on another file (tests). Reads of a missing key or of
// a value of another kind give nullopt. Writes replace the file atomically and are safe from
// any thread and from several processes at once; a failed write changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Bytes.h"
#include "runtime/SettingsValues.h"

namespace quillfern {

class Keychain;
class SettingsStore;

class UserData {
 public:
  static constexpr std::string_view LOCAL_ACCESS_PATHS = "quillfern_access_paths";
  static constexpr std::string_view LOCAL_ACCESS_BOOKMARKS = "quillfern_local_access_bookmarks";
  static constexpr std::string_view CURRENT_RELEASE = "quillfern_current_release";
  static constexpr std::string_view LEGACY_ACCOUNTS = "quillfern_legacy_accounts";

  // The providers whose token dictionaries earlier builds kept, in migration order.
  static const std::vector<std::string>& legacyTokenProviders();
  // "quillfern_" + provider + "_access_token".
  static std::string accessTokensKey(std::string_view provider);

  // The standard settings of the application.
  UserData();
  // The settings kept in `file`; instances on one file share their values.
  explicit UserData(const std::filesystem::path& file);

  // One instance on the standard file, for code that has no instance of its own at hand.
  static UserData& shared();
  // Where the standard settings file is.
  static std::filesystem::path standardFile();

  const std::filesystem::path& file() const;

  // ---- Typed values ----
  bool contains(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<std::vector<std::string>> getStringList(std::string_view key) const;
  std::optional<Bytes> getData(std::string_view key) const;
  std::optional<nlohmann::json> getJson(std::string_view key) const;

  SettingsResult setBool(std::string_view key, bool value);
  SettingsResult setInt(std::string_view key, std::int64_t value);
  SettingsResult setDouble(std::string_view key, double value);
  SettingsResult setString(std::string_view key, std::string_view value);
  SettingsResult setStringList(std::string_view key, const std::vector<std::string>& value);
  SettingsResult setData(std::string_view key, const Bytes& value);
  SettingsResult setJson(std::string_view key, const nlohmann::json& value);
  SettingsResult remove(std::string_view key);

  // A read-modify-write of any number of keys as one step: no other writer, in this process or
  // another, comes between the read and the write. Return an error from `edit` to abandon it.
  SettingsResult update(const std::function<SettingsResult(SettingsValues&)>& edit);

  // Called after a change made through this process, on the writing thread, with the key that
  // changed. `key` empty: every key. Returns a token for `removeChangeCallback`.
  std::uint64_t addChangeCallback(std::string key, std::function<void(const std::string&)> cb);
  void removeChangeCallback(std::uint64_t token);

  // ---- Release ----
  std::string getCurrentRelease() const;  // "" when unset
  void setCurrentRelease(std::string_view release);

  // ---- Tokens of earlier builds ----
  // The dictionary of `service`; empty when absent or when any key or value is not a text.
  std::map<std::string, std::string> getAccessTokens(std::string_view service) const;
  std::vector<std::string> getLegacyAccounts() const;
  void setLegacyAccounts(const std::vector<std::string>& accounts);
  // Moves those tokens into the keychain (Google and Teams values, Dropbox's first piece) and
  // drops the rest; idempotent. The default form uses the shared keychain.
  void migrateLegacyTokens();
  void migrateLegacyTokens(Keychain& keychain);

  // ---- Granted local folders ----
  // The path list and the bookmark list are parallel: position i of each is one folder.
  std::vector<std::string> getAccessPaths() const;
  // Appends each path not yet stored, in the order given.
  void addAccessPaths(const std::vector<std::string>& paths);
  // -1 removes the key; an index inside the list removes that entry; others change nothing.
  void removeAccessPath(std::int64_t index);
  void saveBookmarks(const std::vector<Bytes>& bookmarks);
  // Empty when absent or when the stored archive cannot be read.
  std::vector<Bytes> getBookmarks() const;
  // -1 removes the key; an index inside the list removes that entry; others change nothing.
  void removeBookmark(std::int64_t index);

 private:
  std::shared_ptr<SettingsStore> store_;
};

}  // namespace quillfern
