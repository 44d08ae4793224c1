#include "parsers/GoogleSlideParser.h"

#include "parsers/JsonDecoding.h"
#include "parsers/TextJoiner.h"

namespace quillfern {

using json::Json;

namespace {

GoogleSlideParser::Shape decodeShape(const Json& s, const std::string& path) {
  GoogleSlideParser::Shape shape;
  shape.shapeType = json::optionalString(s, "shapeType", path);
  if (const Json* t = json::objectField(s, "text", path)) {
    shape.text = GoogleSlideParser::Text{json::optionalRecords<GoogleSlideParser::TextElement>(
        *t, "textElements", path + ".text", [](const Json& e, const std::string& ePath) {
          GoogleSlideParser::TextElement element;
          if (const Json* run = json::objectField(e, "textRun", ePath)) {
            element.textRun = GoogleSlideParser::TextRun{
                json::optionalString(*run, "content", ePath + ".textRun")};
          }
          return element;
        })};
  }
  return shape;
}

}  // namespace

std::expected<GoogleSlideParser, ParseError> GoogleSlideParser::decode(std::string_view bytes) {
  return json::decodeJson(bytes, [](const Json& root) {
    GoogleSlideParser deck;
    deck.title = json::optionalString(root, "title", "$");
    deck.slides = json::optionalRecords<Slide>(
        root, "slides", "$", [](const Json& s, const std::string& sPath) {
          Slide slide;
          slide.pageElements = json::optionalRecords<PageElement>(
              s, "pageElements", sPath, [](const Json& e, const std::string& ePath) {
                PageElement element;
                if (const Json* shape = json::objectField(e, "shape", ePath)) {
                  element.shape = decodeShape(*shape, ePath + ".shape");
                }
                return element;
              });
          return slide;
        });
    return deck;
  });
}

std::string GoogleSlideParser::extractText() const {
  TextJoiner out;
  if (title) out.add(*title);
  if (!slides) return out.take();
  for (const Slide& slide : *slides) {
    if (!slide.pageElements) continue;
    for (const PageElement& element : *slide.pageElements) {
      if (!element.shape || !element.shape->text || !element.shape->text->textElements) continue;
      for (const TextElement& t : *element.shape->text->textElements) {
        if (t.textRun && t.textRun->content) out.add(*t.textRun->content);
      }
    }
  }
  return out.take();
}

}  // namespace quillfern
