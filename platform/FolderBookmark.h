// A lasting reference to a folder the user granted: its canonical path together with the
// device and inode it had then. Resolving checks that the path still names that very folder,
// so a folder that was removed, or replaced by another one (or a link) under the same name,
// is not silently taken for the granted one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/Bytes.h"

namespace quillfern::platform {

enum class BookmarkError {
  notFound,    // nothing at the path any more
  notAFolder,  // the path names something other than a folder
  replaced,    // a different folder now stands at the path
  unreadable,  // the bookmark's bytes are not a bookmark
};

struct FolderBookmark {
  std::string path;  // canonical, absolute
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FolderBookmark&) const = default;

  // A bookmark of the folder at `folder` (made canonical first).
  static std::expected<FolderBookmark, BookmarkError> create(const std::filesystem::path& folder);

  // The stored form: a small JSON text of path, device and inode.
  Bytes serialize() const;
  static std::expected<FolderBookmark, BookmarkError> parse(std::span<const std::uint8_t> bytes);

  // The folder's path, after checking that it is still the folder that was granted.
  std::expected<std::filesystem::path, BookmarkError> resolve() const;
};

}  // namespace quillfern::platform
