/*
 * Decodes a document reply into nested structs that mirror its JSON, then walks them for text.
 * Each fromJson reads its own level and returns an error if the reader failed, so a fault deep in
 * the tree fails the whole decode. extractText runs on the finished tree and has no error of its
 * own: absent levels are passed over.
 */
#include "parsers/GoogleDocumentParser.h"

#include "parsers/JsonReply.h"
#include "parsers/TextJoiner.h"

namespace quillfern {

using Doc = GoogleDocumentParser;

JsonResult<Doc::TextRun> Doc::TextRun::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  TextRun out;
  r.read("content", out.content);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Doc::Element> Doc::Element::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Element out;
  r.read("textRun", out.textRun);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Doc::Paragraph> Doc::Paragraph::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Paragraph out;
  r.read("elements", out.elements);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Doc::Content> Doc::Content::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Content out;
  r.read("paragraph", out.paragraph);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Doc::Body> Doc::Body::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Body out;
  r.read("content", out.content);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Doc> Doc::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Doc out;
  r.read("title", out.title);
  r.read("body", out.body);
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<Doc, ParseError> Doc::decode(std::string_view bytes) {
  return decodeReply<Doc>(bytes);
}

// Order is the title first, then the runs as they stand in the body. Title "Plan" with runs "Buy
// milk\n" and "today" gives "Plan Buy milk\n today": the line break inside a run stays and the
// joining space follows it.
std::string Doc::extractText() const {
  TextJoiner out;
  if (title) out.add(*title);
  if (!body || !body->content) return out.take();
  for (const Content& c : *body->content) {
    // Body entries of other kinds have no paragraph here and add nothing.
    if (!c.paragraph || !c.paragraph->elements) continue;
    for (const Element& e : *c.paragraph->elements) {
      if (e.textRun && e.textRun->content) out.add(*e.textRun->content);
    }
  }
  return out.take();
}

}  // namespace quillfern
