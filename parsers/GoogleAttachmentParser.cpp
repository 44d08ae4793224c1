/*
 * Decodes one attachment resource and turns its Base64 field into bytes. decodedData needs both
 * size and data from the JSON, while attachmentId takes no part in it.
 */
#include "parsers/GoogleAttachmentParser.h"

#include "parsers/Base64Url.h"
#include "parsers/JsonReply.h"

namespace quillfern {

JsonResult<GoogleAttachmentParser> GoogleAttachmentParser::fromJson(const Json& json,
                                                                    const std::string& path) {
  JsonObjectReader r(json, path);
  GoogleAttachmentParser out;
  r.read("data", out.data);
  r.read("size", out.size);
  r.read("attachmentId", out.attachmentId);
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<GoogleAttachmentParser, ParseError> GoogleAttachmentParser::decode(
    std::string_view bytes) {
  return decodeReply<GoogleAttachmentParser>(bytes);
}

// The size is only tested for being at least 1, not compared with the result. Size 2 with data
// "-_8" becomes "+/8=" and gives the bytes FB FF.
std::optional<std::string> GoogleAttachmentParser::decodedData() const {
  return decodeBase64URL(size, data);
}

}  // namespace quillfern
