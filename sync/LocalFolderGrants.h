// The folders the user granted to the local-folders account, as the settings keep them: the
// path list and the bookmark list (parallel, one position per folder) and, beside them, the
// stable number of each folder. Rows of a folder's files carry that number as their source, so
// it must not change when another folder is added or removed, as positions do.
//
// Folders granted by earlier builds have no number yet; they get their position when it is
// free, which is the number their rows already carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Bytes.h"
#include "runtime/UserData.h"

namespace quillfern {

class LocalFolderGrants {
 public:
  static constexpr std::string_view kFolderNumbersKey = "quillfern_local_folder_numbers";

  struct Folder {
    std::string path;
    Bytes bookmark;  // empty when the bookmark list is shorter than the path list
    std::int64_t number = 0;
  };

  explicit LocalFolderGrants(UserData settings) : settings_(std::move(settings)) {}

  // Every granted folder in stored order, each with its number (given now when missing).
  std::vector<Folder> folders();
  // The number of the folder granted under `path`; absent when none is.
  std::optional<std::int64_t> numberOf(const std::string& path);

  // Appends folders (path and bookmark each) and numbers them after the largest number in use.
  void add(const std::vector<std::string>& paths, const std::vector<Bytes>& bookmarks);
  // Forgets the folder with `number`; -1 forgets every folder and both lists.
  void remove(std::int64_t number);

 private:
  std::vector<std::int64_t> numbersFor(const std::vector<std::string>& paths);

  UserData settings_;
};

}  // namespace quillfern
