#include "ui/firstrun/EmailAddress.h"

#include "core/RegularExpression.h"

namespace quillfern {

bool isValidEmail(std::string_view text) {
  if (text.empty()) return false;
  static const auto pattern =
      makeRegularExpression(R"(^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$)");
  if (!pattern) return false;
  const auto matches = pattern->findAll(text);
  // "$" also matches before a final line break; the address must be the whole text.
  return matches && matches->size() == 1 && matches->front().begin == 0 &&
         matches->front().end == text.size();
}

}  // namespace quillfern
