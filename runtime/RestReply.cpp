/*
 * Looks up a response header by scanning the list in order with a case-blind comparison and
 * returns a copy of the first match, so a repeated header yields only its earliest value.
 */
#include "runtime/RestReply.h"

#include <algorithm>
#include <cctype>

namespace quillfern {

std::optional<std::string> RestReply::header(std::string_view name) const {
  auto sameName = [name](const std::string& candidate) {
    return std::ranges::equal(candidate, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (const auto& [key, value] : headers) {
    if (sameName(key)) return value;
  }
  return std::nullopt;
}

}  // namespace quillfern
