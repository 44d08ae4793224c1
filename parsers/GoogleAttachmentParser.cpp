#include "parsers/GoogleAttachmentParser.h"

#include "parsers/Base64Url.h"
#include "parsers/JsonDecoding.h"

namespace quillfern {

std::expected<GoogleAttachmentParser, ParseError> GoogleAttachmentParser::decode(
    std::string_view bytes) {
  return json::decodeJson(bytes, [](const json::Json& root) {
    GoogleAttachmentParser a;
    a.data = json::optionalString(root, "data", "$");
    a.size = json::optionalInteger(root, "size", "$");
    a.attachmentId = json::optionalString(root, "attachmentId", "$");
    return a;
  });
}

std::optional<std::string> GoogleAttachmentParser::decodedData() const {
  return decodeBase64URL(size, data);
}

}  // namespace quillfern
