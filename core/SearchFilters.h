// The filters a question carries in its filter tokens ("from:", "type:", "begin:", "end:").
// An absent field sets no filter of its kind. Neither stored nor encoded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/DocumentMetadata.h"

namespace quillfern {

struct SearchFilters {
  std::optional<std::string> sender;  // may be present and empty
  // Present and empty when the token named no known kind.
  std::optional<std::vector<DocumentMetadataType>> types;
  std::optional<double> begin;  // seconds since 1970
  // Seconds since 1970, already moved to the end of the day, month or year written.
  std::optional<double> end;
};

// Whether two filter records set the same filters: senders compare lower-cased, kinds as sets
// (order and repeats do not matter), times exactly; absent agrees only with absent.
bool searchFiltersEqual(const SearchFilters& a, const SearchFilters& b);

}  // namespace quillfern
