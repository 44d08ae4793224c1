// The Base64 rule of the Gmail resources: URL-safe Base64 whose padding may be left out, decoded
// only when the record's own size field says there is a body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

// The bytes, or none when `size` is absent or below 1, `data` is absent, or decoding fails.
// '-' and '_' become '+' and '/', '=' pads the length to a multiple of four, and characters
// outside the alphabet (line breaks, spaces) are skipped.
std::optional<std::string> decodeBase64URL(std::optional<int64_t> size,
                                           const std::optional<std::string>& data);

// The same bytes read as UTF-8 text: the empty text when there are none or they are not UTF-8.
std::string decodeBase64URLText(std::optional<int64_t> size,
                                const std::optional<std::string>& data);

}  // namespace quillfern
