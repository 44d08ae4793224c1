// A hash for maps keyed by std::string that a std::string_view finds without building a
// string: the lookups sit in loops over every word of a text.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace quillfern::platform {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace quillfern::platform
