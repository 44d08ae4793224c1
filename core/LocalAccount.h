// The account of this computer's folders has one fixed identifier. Its Indexing rows and its
// crawl-state and registry records carry that identifier, while the keyword rows of its files
// carry the account text "Local".
#pragma once

#include <string_view>

namespace quillfern {

inline constexpr std::string_view kLocalAccountId = "D142FC48-4D94-4E09-B888-113495A4874A";
inline constexpr std::string_view kLocalKeywordAccount = "Local";

}  // namespace quillfern
