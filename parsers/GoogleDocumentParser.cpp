#include "parsers/GoogleDocumentParser.h"

#include "parsers/JsonDecoding.h"
#include "parsers/TextJoiner.h"

namespace quillfern {

using json::Json;

std::expected<GoogleDocumentParser, ParseError> GoogleDocumentParser::decode(
    std::string_view bytes) {
  return json::decodeJson(bytes, [](const Json& root) {
    GoogleDocumentParser doc;
    doc.title = json::optionalString(root, "title", "$");
    if (const Json* body = json::objectField(root, "body", "$")) {
      const std::string path = "$.body";
      doc.body = Body{json::optionalRecords<Content>(
          *body, "content", path, [](const Json& c, const std::string& cPath) {
            Content content;
            if (const Json* p = json::objectField(c, "paragraph", cPath)) {
              const std::string pPath = cPath + ".paragraph";
              content.paragraph = Paragraph{json::optionalRecords<Element>(
                  *p, "elements", pPath, [](const Json& e, const std::string& ePath) {
                    Element element;
                    if (const Json* run = json::objectField(e, "textRun", ePath)) {
                      element.textRun =
                          TextRun{json::optionalString(*run, "content", ePath + ".textRun")};
                    }
                    return element;
                  })};
            }
            return content;
          })};
    }
    return doc;
  });
}

std::string GoogleDocumentParser::extractText() const {
  TextJoiner out;
  if (title) out.add(*title);
  if (!body || !body->content) return out.take();
  for (const Content& c : *body->content) {
    if (!c.paragraph || !c.paragraph->elements) continue;
    for (const Element& e : *c.paragraph->elements) {
      if (e.textRun && e.textRun->content) out.add(*e.textRun->content);
    }
  }
  return out.take();
}

}  // namespace quillfern
