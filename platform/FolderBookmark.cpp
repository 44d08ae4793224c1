/*
 * Ties a folder's path to its device and inode numbers, stores the three as JSON and later tells
 * whether the path still leads to that folder. create and resolve take the same steps, canonical
 * form and then stat, so their values compare directly. parse checks only the form of the stored
 * bytes and leaves the disk to resolve.
 */
#include "platform/FolderBookmark.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace quillfern::platform {
namespace {

// Any failure of stat, denied access included, is reported as notFound.
std::expected<struct stat, BookmarkError> statFolder(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(BookmarkError::notFound);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(BookmarkError::notAFolder);
  return st;
}

}  // namespace

std::expected<FolderBookmark, BookmarkError> FolderBookmark::create(
    const std::filesystem::path& folder) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(folder, ec);
  if (ec) return std::unexpected(BookmarkError::notFound);
  auto st = statFolder(canonical);
  if (!st) return std::unexpected(st.error());
  return FolderBookmark{canonical.string(), static_cast<std::uint64_t>(st->st_dev),
                        static_cast<std::uint64_t>(st->st_ino)};
}

Bytes FolderBookmark::serialize() const {
  // Path bytes that are not UTF-8 are written as U+FFFD; the default handler would throw.
  const std::string text =
      nlohmann::json{{"path", path}, {"device", device}, {"inode", inode}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Bytes(text.begin(), text.end());
}

std::expected<FolderBookmark, BookmarkError> FolderBookmark::parse(
    std::span<const std::uint8_t> bytes) {
  // The final false makes bad JSON give a discarded value and no exception.
  auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected(BookmarkError::unreadable);
  const auto path = json.find("path");
  const auto device = json.find("device");
  const auto inode = json.find("inode");
  // The unsigned test turns away -1, 1.5 and whole numbers too large for 64 bits.
  if (path == json.end() || !path->is_string() || device == json.end() ||
      !device->is_number_unsigned() || inode == json.end() || !inode->is_number_unsigned())
    return std::unexpected(BookmarkError::unreadable);
  FolderBookmark b{path->get<std::string>(), device->get<std::uint64_t>(),
                   inode->get<std::uint64_t>()};
  if (!std::filesystem::path(b.path).is_absolute())
    return std::unexpected(BookmarkError::unreadable);
  return b;
}

std::expected<std::filesystem::path, BookmarkError> FolderBookmark::resolve() const {
  // The path was canonical when granted; a link put in its place since then changes what it
  // resolves to, so compare the canonical form again.
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(BookmarkError::notFound);
  auto st = statFolder(canonical);
  if (!st) return std::unexpected(st.error());
  // If the bookmark holds inode 41 and the folder now at the path has 57, the path matches but the
  // answer is replaced.
  if (canonical.string() != path || static_cast<std::uint64_t>(st->st_dev) != device ||
      static_cast<std::uint64_t>(st->st_ino) != inode)
    return std::unexpected(BookmarkError::replaced);
  return canonical;
}

}  // namespace quillfern::platform
