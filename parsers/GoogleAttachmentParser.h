// A Gmail attachment resource: the attachment's bytes in URL-safe Base64 with their size.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/JsonCoding.h"
#include "parsers/ParseError.h"

namespace quillfern {

class GoogleAttachmentParser {
 public:
  static std::expected<GoogleAttachmentParser, ParseError> decode(std::string_view json);
  static JsonResult<GoogleAttachmentParser> fromJson(const Json& json, const std::string& path);

  // The attachment's bytes, or none when the resource carries no usable data.
  std::optional<std::string> decodedData() const;

  std::optional<std::string> data;
  std::optional<int64_t> size;
  std::optional<std::string> attachmentId;
};

}  // namespace quillfern
