// Base64 in the standard alphabet (RFC 4648) with "=" padding and no line breaks. Decoding is
// strict: any character outside the alphabet (blanks and line breaks included) and a missing or
// misplaced pad fail.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace quillfern::platform {

std::string base64Encode(std::span<const std::uint8_t> bytes);
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace quillfern::platform
