/*
 * Gives each granted folder a number that stays with its path, while the path and bookmark lists
 * in the settings go by position. The numbers live in their own settings object; lookups,
 * additions and the removal of one folder first match it with the current path list in numbersFor,
 * which fills gaps and rewrites the object when the two differ. So even a lookup may write to the
 * settings.
 */
#include "sync/LocalFolderGrants.h"

#include <algorithm>
#include <set>

namespace quillfern {

namespace {

// The stored numbers: an object from path to number. Anything else reads as none.
std::vector<std::pair<std::string, std::int64_t>> storedNumbers(const UserData& settings,
                                                                std::string_view key) {
  std::vector<std::pair<std::string, std::int64_t>> numbers;
  auto json = settings.getJson(key);
  if (!json || !json->is_object()) return numbers;
  for (const auto& [path, value] : json->items()) {
    // Negative numbers count as missing, since remove() takes one to mean every folder.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
      numbers.emplace_back(path, value.get<std::int64_t>());
  }
  return numbers;
}

// Replaces the whole object, so a path that is not in the list loses its number.
void storeNumbers(UserData& settings, std::string_view key, const std::vector<std::string>& paths,
                  const std::vector<std::int64_t>& numbers) {
  nlohmann::json object = nlohmann::json::object();
  for (std::size_t i = 0; i < paths.size() && i < numbers.size(); ++i)
    object[paths[i]] = numbers[i];
  settings.setJson(key, object);
}

}  // namespace

// Stored numbers are claimed in a first pass and free ones given in a second, so that a new folder
// cannot take a number that a later path holds. With A, B, C granted and B:0, C:2 stored, A tries
// 0, finds it used and gets 1: the result is 1, 0, 2.
std::vector<std::int64_t> LocalFolderGrants::numbersFor(const std::vector<std::string>& paths) {
  const auto stored = storedNumbers(settings_, kFolderNumbersKey);
  std::vector<std::optional<std::int64_t>> found(paths.size());
  std::set<std::int64_t> used;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const auto& [path, number] : stored) {
      if (path == paths[i] && !used.contains(number)) {
        found[i] = number;
        used.insert(number);
        break;
      }
    }
  }
  bool changed = false;
  std::vector<std::int64_t> numbers(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (found[i]) {
      numbers[i] = *found[i];
      continue;
    }
    // A grant of an earlier build: its rows carry its position, so keep that when free.
    std::int64_t number = static_cast<std::int64_t>(i);
    while (used.contains(number)) ++number;
    used.insert(number);
    numbers[i] = number;
    changed = true;
  }
  // The sizes also differ when a path has gone and no new number was given; the rewrite then drops
  // its entry.
  if (changed || stored.size() != paths.size())
    storeNumbers(settings_, kFolderNumbersKey, paths, numbers);
  return numbers;
}

std::vector<LocalFolderGrants::Folder> LocalFolderGrants::folders() {
  const auto paths = settings_.getAccessPaths();
  const auto bookmarks = settings_.getBookmarks();
  const auto numbers = numbersFor(paths);
  std::vector<Folder> result;
  for (std::size_t i = 0; i < paths.size(); ++i)
    result.push_back({paths[i], i < bookmarks.size() ? bookmarks[i] : Bytes{}, numbers[i]});
  return result;
}

std::optional<std::int64_t> LocalFolderGrants::numberOf(const std::string& path) {
  for (const auto& folder : folders()) {
    if (folder.path == path) return folder.number;
  }
  return std::nullopt;
}

void LocalFolderGrants::add(const std::vector<std::string>& paths,
                            const std::vector<Bytes>& bookmarks) {
  auto storedPaths = settings_.getAccessPaths();
  auto storedBookmarks = settings_.getBookmarks();
  auto numbers = numbersFor(storedPaths);
  // Gaps are not refilled: with 0 and 2 in use the next number is 3.
  std::int64_t next = numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end()) + 1;
  std::vector<std::string> added;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The list grows in this loop, so a path given twice in one call is added once.
    if (std::find(storedPaths.begin(), storedPaths.end(), paths[i]) != storedPaths.end()) continue;
    storedPaths.push_back(paths[i]);
    storedBookmarks.push_back(i < bookmarks.size() ? bookmarks[i] : Bytes{});
    numbers.push_back(next++);
    added.push_back(paths[i]);
  }
  if (added.empty()) return;
  // The number list first: a folder whose path is stored always finds its number.
  storeNumbers(settings_, kFolderNumbersKey, storedPaths, numbers);
  settings_.addAccessPaths(added);
  settings_.saveBookmarks(storedBookmarks);
}

// The largest number is given out again once its folder is gone, so rows that carry it must be
// deleted first, as LocalProvider::removeStored does.
void LocalFolderGrants::remove(std::int64_t number) {
  if (number < 0) {
    settings_.removeAccessPath(-1);
    settings_.removeBookmark(-1);
    settings_.remove(kFolderNumbersKey);
    return;
  }
  auto paths = settings_.getAccessPaths();
  auto numbers = numbersFor(paths);
  const auto at = std::find(numbers.begin(), numbers.end(), number);
  if (at == numbers.end()) return;
  const auto index = static_cast<std::size_t>(at - numbers.begin());
  // The lists are cut by position, not by number: once folder 0 of 0, 1, 2 is gone, number 2
  // stands at position 1.
  settings_.removeAccessPath(static_cast<std::int64_t>(index));
  settings_.removeBookmark(static_cast<std::int64_t>(index));
  paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(index));
  numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(index));
  storeNumbers(settings_, kFolderNumbersKey, paths, numbers);
}

}  // namespace quillfern
