// The account of this computer's folders has one fixed identifier. Its Indexing rows and its
// crawl-state and registry records carry that identifier, while the keyword rows of its files
// carry the account text "Local".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillfern {

inline constexpr std::string_view kLocalAccountId = "D142FC48-4D94-4E09-B888-113495A4874A";
inline constexpr std::string_view kLocalKeywordAccount = "Local";

// A local file's identifier: "<device>:<inode>" in decimal. The inode alone is unique only
// within one file system.
inline std::string localFileIdentity(std::uint64_t device, std::uint64_t inode) {
  return std::to_string(device) + ":" + std::to_string(inode);
}

}  // namespace quillfern
