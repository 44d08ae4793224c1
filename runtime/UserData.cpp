/*
 * Gives typed access to a settings file and keeps the application's own records in it. Getters
 * read through the shared SettingsStore, and setters go through update, so each change is a single
 * read-modify-write; methods that depend on the stored value read it again inside that step.
 * Bookkeeping methods that return void discard the write's result. Migration walks the old token
 * dictionaries, hands usable tokens to the keychain and then removes each handled entry from the
 * settings.
 */
#include "runtime/UserData.h"

#include <algorithm>
#include <mutex>

#include "platform/Base64.h"
#include "platform/XdgFolders.h"
#include "runtime/Keychain.h"
#include "runtime/SettingsStore.h"

namespace quillfern {
namespace {

// Written by archiveBookmarks and looked up by unarchiveBookmarks; changing it makes archives
// already stored unreadable.
constexpr const char* kBookmarksMember = "bookmarks";

// The bookmark list is kept as one byte buffer: a small JSON archive holding the bookmarks
// under "bookmarks", each as Base64.
Bytes archiveBookmarks(const std::vector<Bytes>& bookmarks) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& b : bookmarks) list.push_back(platform::base64Encode(b));
  // The inner braces form a key and value pair, so the result is an object with one member rather
  // than an array.
  const std::string text = nlohmann::json{{kBookmarksMember, std::move(list)}}.dump();
  return Bytes(text.begin(), text.end());
}

// All or nothing: one entry that is not valid Base64 text rejects the whole archive. Skipping just
// that entry would shift the later bookmarks against the parallel path list.
std::optional<std::vector<Bytes>> unarchiveBookmarks(const Bytes& archive) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // which is tested next.
  auto parsed = nlohmann::json::parse(archive.begin(), archive.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto it = parsed.find(kBookmarksMember);
  if (it == parsed.end() || !it->is_array()) return std::nullopt;
  std::vector<Bytes> out;
  for (const auto& item : *it) {
    if (!item.is_string()) return std::nullopt;
    auto bytes = platform::base64Decode(item.get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    out.push_back(std::move(*bytes));
  }
  return out;
}

// The token of one entry of an earlier build's dictionary; nullopt means none to carry over.
std::optional<std::string> legacyToken(std::string_view provider, const std::string& value) {
  if (provider == "Google" || provider == "Teams") return value;
  if (provider == "Dropbox") {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The bound includes the end of the text: for "abc:" the second round starts at 4, finds an
    // empty last piece and leaves through the break.
    while (start <= value.size()) {
      const auto end = value.find(':', start);
      const auto piece =
          value.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!piece.empty()) pieces.push_back(piece);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Empty pieces were dropped above, so "a" and "a:b:c" both yield "a", while "a:b" and ":"
    // yield nothing to carry over.
    if (pieces.empty() || pieces.size() == 2) return std::nullopt;
    return pieces.front();
  }
  return std::nullopt;
}

// A single value that is not a string makes the whole dictionary unusable. getAccessTokens then
// reports it as empty, so migration finds no entries and leaves the stored value alone.
std::optional<std::map<std::string, std::string>> tokenDictionary(const SettingsValues& values,
                                                                  std::string_view key) {
  auto json = values.getJson(key);
  if (!json || !json->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : json->items()) {
    if (!v.is_string()) return std::nullopt;
    out.emplace(k, v.get<std::string>());
  }
  return out;
}

}  // namespace

const std::vector<std::string>& UserData::legacyTokenProviders() {
  // These names are part of the stored keys and are compared literally in legacyToken and
  // migrateLegacyTokens, so a changed spelling would leave old entries unfound.
  static const std::vector<std::string> providers = {"Slack",     "Local", "Google", "Dropbox",
                                                     "Microsoft", "Teams", "Box"};
  return providers;
}

std::string UserData::accessTokensKey(std::string_view provider) {
  return "quillfern_" + std::string(provider) + "_access_token";
}

std::filesystem::path UserData::standardFile() {
  auto folder = platform::configFolder();
  // Without a usable folder the store still works in memory-less fashion: every write reports
  // its failure and every read sees nothing.
  return (folder ? *folder : platform::homeFolder() / ".config" / "quillfern") / "settings.json";
}

UserData::UserData() {
  // Worked out once per process, so later changes to the environment do not move the file and
  // default instances all ask for the same path.
  static const std::filesystem::path file = standardFile();
  store_ = SettingsStore::forFile(file);
}

UserData::UserData(const std::filesystem::path& file) : store_(SettingsStore::forFile(file)) {}

UserData& UserData::shared() {
  static auto* instance = new UserData();  // leaked: used until the very end of the process
  return *instance;
}

const std::filesystem::path& UserData::file() const { return store_->path(); }

bool UserData::contains(std::string_view key) const {
  return store_->read([&](const SettingsValues& v) { return v.contains(key); });
}
std::optional<bool> UserData::getBool(std::string_view key) const {
  return store_->read([&](const SettingsValues& v) { return v.getBool(key); });
}
std::optional<std::int64_t> UserData::getInt(std::string_view key) const {
  return store_->read([&](const SettingsValues& v) { return v.getInt(key); });
}
std::optional<double> UserData::getDouble(std::string_view key) const {
  return store_->read([&](const SettingsValues& v) { return v.getDouble(key); });
}
std::optional<std::string> UserData::getString(std::string_view key) const {
  return store_->read([&](const SettingsValues& v) { return v.getString(key); });
}
std::optional<std::vector<std::string>> UserData::getStringList(std::string_view key) const {
  return store_->read([&](const SettingsValues& v) { return v.getStringList(key); });
}
std::optional<Bytes> UserData::getData(std::string_view key) const {
  return store_->read([&](const SettingsValues& v) { return v.getData(key); });
}
std::optional<nlohmann::json> UserData::getJson(std::string_view key) const {
  return store_->read([&](const SettingsValues& v) { return v.getJson(key); });
}

SettingsResult UserData::setBool(std::string_view key, bool value) {
  // The return type is spelled out because a lambda cannot deduce one from an empty brace. The
  // empty result lets the write proceed; setters whose value can be refused pass on the result of
  // SettingsValues instead.
  return update([&](SettingsValues& v) -> SettingsResult {
    v.setBool(key, value);
    return {};
  });
}
SettingsResult UserData::setInt(std::string_view key, std::int64_t value) {
  return update([&](SettingsValues& v) -> SettingsResult {
    v.setInt(key, value);
    return {};
  });
}
SettingsResult UserData::setDouble(std::string_view key, double value) {
  return update([&](SettingsValues& v) { return v.setDouble(key, value); });
}
SettingsResult UserData::setString(std::string_view key, std::string_view value) {
  return update([&](SettingsValues& v) { return v.setString(key, value); });
}
SettingsResult UserData::setStringList(std::string_view key,
                                       const std::vector<std::string>& value) {
  return update([&](SettingsValues& v) { return v.setStringList(key, value); });
}
SettingsResult UserData::setData(std::string_view key, const Bytes& value) {
  return update([&](SettingsValues& v) -> SettingsResult {
    v.setData(key, value);
    return {};
  });
}
SettingsResult UserData::setJson(std::string_view key, const nlohmann::json& value) {
  return update([&](SettingsValues& v) { return v.setJson(key, value); });
}
SettingsResult UserData::remove(std::string_view key) {
  return update([&](SettingsValues& v) -> SettingsResult {
    v.remove(key);
    return {};
  });
}

SettingsResult UserData::update(const std::function<SettingsResult(SettingsValues&)>& edit) {
  return store_->update(edit);
}

std::uint64_t UserData::addChangeCallback(std::string key,
                                          std::function<void(const std::string&)> cb) {
  return store_->addChangeCallback(std::move(key), std::move(cb));
}

void UserData::removeChangeCallback(std::uint64_t token) { store_->removeChangeCallback(token); }

std::string UserData::getCurrentRelease() const { return getString(CURRENT_RELEASE).value_or(""); }

void UserData::setCurrentRelease(std::string_view release) {
  (void)setString(CURRENT_RELEASE, release);
}

std::map<std::string, std::string> UserData::getAccessTokens(std::string_view service) const {
  const auto key = accessTokensKey(service);
  return store_->read([&](const SettingsValues& v) { return tokenDictionary(v, key); })
      .value_or(std::map<std::string, std::string>{});
}

std::vector<std::string> UserData::getLegacyAccounts() const {
  return getStringList(LEGACY_ACCOUNTS).value_or(std::vector<std::string>{});
}

void UserData::setLegacyAccounts(const std::vector<std::string>& accounts) {
  (void)setStringList(LEGACY_ACCOUNTS, accounts);
}

void UserData::migrateLegacyTokens() { migrateLegacyTokens(Keychain::shared()); }

// For each entry the keychain is written first and the settings are cleaned second, so an
// interruption between the two leaves the token in the settings and the next run saves it again.
// Entries for which legacyToken yields nothing, such as those of Slack or Box, skip the keychain
// and are simply removed.
void UserData::migrateLegacyTokens(Keychain& keychain) {
  for (const auto& provider : legacyTokenProviders()) {
    const auto key = accessTokensKey(provider);
    // A copy, so the loop is not disturbed by the updates below that shrink the stored dictionary.
    const auto entries = getAccessTokens(provider);
    for (const auto& [account, value] : entries) {
      if (auto token = legacyToken(provider, value); token && !token->empty()) {
        // A token that did not reach the keychain stays in the settings for the next start.
        if (keychain.saveToken(std::string_view(*token), account) != KeychainStatus::success)
          continue;
      }
      (void)update([&](SettingsValues& v) -> SettingsResult {
        // Read again inside the update, since the copy above may be out of date; erasing one
        // account from the current dictionary keeps entries another writer added meanwhile.
        auto current = tokenDictionary(v, key);
        if (!current) return {};  // changed under us into something else: leave it
        current->erase(account);
        if (!current->empty()) {
          return v.setJson(key, nlohmann::json(*current));
        }
        // The last account is gone, so the key goes too instead of staying behind as an empty
        // object.
        v.remove(key);
        // Paths and bookmarks are dropped in the same step as the last Local entry, so no reader
        // finds one list without the other.
        if (provider == "Local") {
          v.remove(LOCAL_ACCESS_PATHS);
          v.remove(LOCAL_ACCESS_BOOKMARKS);
        }
        return {};
      });
    }
  }
}

std::vector<std::string> UserData::getAccessPaths() const {
  return getStringList(LOCAL_ACCESS_PATHS).value_or(std::vector<std::string>{});
}

void UserData::addAccessPaths(const std::vector<std::string>& paths) {
  (void)update([&](SettingsValues& v) {
    // Reading inside the update keeps two simultaneous additions from overwriting each other.
    // Because stored grows during the loop, repeats within paths are caught as well: /a stored and
    // /b, /a, /b given leave /a, /b.
    auto stored = v.getStringList(LOCAL_ACCESS_PATHS).value_or(std::vector<std::string>{});
    for (const auto& p : paths)
      if (std::find(stored.begin(), stored.end(), p) == stored.end()) stored.push_back(p);
    return v.setStringList(LOCAL_ACCESS_PATHS, stored);
  });
}

// Touches the path list alone. To keep both lists parallel, a caller removes the same index with
// removeBookmark too.
void UserData::removeAccessPath(std::int64_t index) {
  (void)update([&](SettingsValues& v) -> SettingsResult {
    if (index == -1) {
      v.remove(LOCAL_ACCESS_PATHS);
      return {};
    }
    auto stored = v.getStringList(LOCAL_ACCESS_PATHS).value_or(std::vector<std::string>{});
    // The sign is tested before the cast to unsigned. With two entries, 0 and 1 pass, while 2 and
    // -2 leave the list as it was.
    if (index < 0 || static_cast<std::uint64_t>(index) >= stored.size()) return {};
    stored.erase(stored.begin() + index);
    return v.setStringList(LOCAL_ACCESS_PATHS, stored);
  });
}

// Replaces the whole stored list, so the caller passes the bookmarks to keep along with new ones,
// in the order of the paths.
void UserData::saveBookmarks(const std::vector<Bytes>& bookmarks) {
  (void)setData(LOCAL_ACCESS_BOOKMARKS, archiveBookmarks(bookmarks));
}

std::vector<Bytes> UserData::getBookmarks() const {
  auto archive = getData(LOCAL_ACCESS_BOOKMARKS);
  if (!archive) return {};
  return unarchiveBookmarks(*archive).value_or(std::vector<Bytes>{});
}

void UserData::removeBookmark(std::int64_t index) {
  (void)update([&](SettingsValues& v) -> SettingsResult {
    if (index == -1) {
      v.remove(LOCAL_ACCESS_BOOKMARKS);
      return {};
    }
    // The archive is one buffer, so removing an entry means decoding the list, erasing from it and
    // encoding it again, all within one update.
    auto archive = v.getData(LOCAL_ACCESS_BOOKMARKS);
    auto list = archive ? unarchiveBookmarks(*archive) : std::nullopt;
    // An unreadable archive is left untouched here, although getBookmarks shows it as empty;
    // passing -1 still clears it, because that case returns before any decoding.
    if (!list || index < 0 || static_cast<std::uint64_t>(index) >= list->size()) return {};
    list->erase(list->begin() + index);
    v.setData(LOCAL_ACCESS_BOOKMARKS, archiveBookmarks(*list));
    return {};
  });
}

}  // namespace quillfern
