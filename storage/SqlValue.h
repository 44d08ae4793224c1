// A value bound to a statement parameter. Each alternative picks the SQLite binding the
// stored files expect: 32-bit integers for codes, flags and source numbers, 64-bit integers
// for identifiers and whole-second times, doubles for fractional times, UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quillfern {

using SqlValue = std::variant<std::nullptr_t, int32_t, int64_t, double, std::string>;
using SqlValues = std::vector<SqlValue>;

}  // namespace quillfern
