/*
 * Compares two filter records field by field, checking that a sender or list of kinds is present
 * in both or neither before looking at its value.
 */
#include "core/SearchFilters.h"

#include <algorithm>

#include "core/UnicodeText.h"

namespace quillfern {
namespace {

bool sameKinds(const std::vector<DocumentMetadataType>& a,
               const std::vector<DocumentMetadataType>& b) {
  auto has = [](const std::vector<DocumentMetadataType>& list, DocumentMetadataType t) {
    return std::find(list.begin(), list.end(), t) != list.end();
  };
  // Containment is checked both ways: {mail, mail, file} agrees with {file, mail}, while {mail}
  // against {mail, file} passes the first test and fails the second.
  return std::all_of(a.begin(), a.end(), [&](auto t) { return has(b, t); }) &&
         std::all_of(b.begin(), b.end(), [&](auto t) { return has(a, t); });
}

}  // namespace

bool searchFiltersEqual(const SearchFilters& a, const SearchFilters& b) {
  if (a.sender.has_value() != b.sender.has_value()) return false;
  // The line above has established that b holds a sender whenever a does.
  if (a.sender && !textEquals(lowercasedText(*a.sender), lowercasedText(*b.sender))) return false;
  if (a.types.has_value() != b.types.has_value()) return false;
  if (a.types && !sameKinds(*a.types, *b.types)) return false;
  return a.begin == b.begin && a.end == b.end;
}

}  // namespace quillfern
