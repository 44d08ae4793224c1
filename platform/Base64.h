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
// What can still be read of damaged Base64 (cut short, or with stray characters): characters
// outside the alphabet are skipped, decoding ends at the first pad, and a last incomplete
// quantum gives the whole bytes it holds. For salvage only, never for data that must be exact.
Bytes base64DecodeSalvaged(std::string_view text);

}  // namespace quillfern::platform
