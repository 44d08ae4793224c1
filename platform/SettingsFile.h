// A JSON object kept in one file, shared by threads and processes. Writers take an exclusive
// lock on a side file ("<name>.lock"), read the current contents, change them and replace the
// file atomically (write a temporary file, flush it to disk, rename it over the old one), so a
// crash or a full disk leaves the old file whole and concurrent writers lose nothing.
//
// A file that is not a JSON object is moved aside to "<name>.corrupt" on the next write and
// the store starts again from an empty object; reads see it as empty.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace quillfern::platform {

// Identifies one version of the file: every atomic replace makes a new inode.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t size = -1;  // -1: no file
  bool operator==(const FileStamp&) const = default;
};

enum class SettingsFileError { lockFailed, writeFailed };

class SettingsFile {
 public:
  explicit SettingsFile(std::filesystem::path file);

  const std::filesystem::path& path() const { return file_; }

  // The current contents (an empty object when the file is missing or not a JSON object).
  nlohmann::json read(FileStamp* stamp = nullptr) const;

  // The stamp of the file as it is now.
  FileStamp stamp() const;

  // Under the cross-process lock: reads the current contents, lets `edit` change them and,
  // when `edit` returns true, writes them back atomically. On success `result` (if given)
  // holds what is now stored and `stamp` its stamp; on failure the file is unchanged.
  std::expected<void, SettingsFileError> update(const std::function<bool(nlohmann::json&)>& edit,
                                                nlohmann::json* result = nullptr,
                                                FileStamp* stamp = nullptr);

 private:
  std::expected<void, SettingsFileError> writeAtomically(const nlohmann::json& contents);

  std::filesystem::path file_;
};

}  // namespace quillfern::platform
