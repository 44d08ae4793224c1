/*
 * Decodes a presentation reply into structs nested like its JSON, from slides through page
 * elements and shapes down to text runs, and joins the texts found there. Each fromJson checks its
 * reader once, after its reads, and hands an error to the level above, so one malformed level
 * fails the decode. The optional fields let extractText tell an absent branch from a present one
 * and skip it.
 */
#include "parsers/GoogleSlideParser.h"

#include "parsers/JsonReply.h"
#include "parsers/TextJoiner.h"

namespace quillfern {

using Deck = GoogleSlideParser;

JsonResult<Deck::TextRun> Deck::TextRun::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  TextRun out;
  r.read("content", out.content);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Deck::TextElement> Deck::TextElement::fromJson(const Json& json,
                                                          const std::string& path) {
  JsonObjectReader r(json, path);
  TextElement out;
  r.read("textRun", out.textRun);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Deck::Text> Deck::Text::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Text out;
  r.read("textElements", out.textElements);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Deck::Shape> Deck::Shape::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Shape out;
  r.read("shapeType", out.shapeType);
  r.read("text", out.text);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Deck::PageElement> Deck::PageElement::fromJson(const Json& json,
                                                          const std::string& path) {
  JsonObjectReader r(json, path);
  PageElement out;
  r.read("shape", out.shape);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Deck::Slide> Deck::Slide::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Slide out;
  r.read("pageElements", out.pageElements);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Deck> Deck::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Deck out;
  r.read("title", out.title);
  r.read("slides", out.slides);
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<Deck, ParseError> Deck::decode(std::string_view bytes) {
  return decodeReply<Deck>(bytes);
}

// Text follows the order of the reply's lists, not the position of shapes on the slide. Title "Q1"
// and two slides with the runs "Sales" and "Costs" give "Q1 Sales Costs", with nothing to mark
// where a slide ends.
std::string Deck::extractText() const {
  TextJoiner out;
  if (title) out.add(*title);
  if (!slides) return out.take();
  for (const Slide& slide : *slides) {
    if (!slide.pageElements) continue;
    for (const PageElement& element : *slide.pageElements) {
      // The tests run from the outside in, since each optional may be opened only once it is known
      // to hold a value. An element that is not a shape, or a shape without text, is skipped and
      // the rest of the slide is still read.
      if (!element.shape || !element.shape->text || !element.shape->text->textElements) continue;
      for (const TextElement& t : *element.shape->text->textElements) {
        // A text element without a run adds nothing, not even a space.
        if (t.textRun && t.textRun->content) out.add(*t.textRun->content);
      }
    }
  }
  return out.take();
}

}  // namespace quillfern
