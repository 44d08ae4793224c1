/*
 * Passes expat's callbacks on to a Handler while feed or finish is running. The callbacks find
 * their stream through expat's user data pointer. `error_` doubles as the stream's state: once it
 * is set, later calls to feed and finish return false without parsing. Callers feed the pieces in
 * order and then call finish once.
 */
#include "parsers/XmlStream.h"

#include <climits>

namespace quillfern {
std::string_view XmlStream::localName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

XmlStream::XmlStream(Handler& handler)
    : handler_(handler), parser_(XML_ParserCreate("UTF-8"), XML_ParserFree) {
  if (!parser_) return;
  XML_Parser p = parser_.get();
  // Expat keeps this address for its callbacks, so the object must stay where it was built.
  XML_SetUserData(p, this);
  XML_SetElementHandler(
      p,
      [](void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<XmlStream*>(self)->handler_.start(localName(name), attributes);
      },
      [](void* self, const XML_Char* name) {
        static_cast<XmlStream*>(self)->handler_.end(localName(name));
      });
  XML_SetCharacterDataHandler(p, [](void* self, const XML_Char* chars, int length) {
    static_cast<XmlStream*>(self)->handler_.text(
        std::string_view(chars, static_cast<size_t>(length)));
  });
  XML_SetEntityDeclHandler(
      p, [](void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
            const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* stream = static_cast<XmlStream*>(self);
        // Set before the stop, so that check() keeps this message instead of expat's own text for
        // an aborted parse.
        stream->error_ = "entity declarations are not read";
        XML_StopParser(stream->parser_.get(), XML_FALSE);
      });
}

XmlStream::~XmlStream() = default;

bool XmlStream::check(XML_Status status) {
  if (status == XML_STATUS_OK) return true;
  if (error_.empty()) error_ = XML_ErrorString(XML_GetErrorCode(parser_.get()));
  return false;
}

bool XmlStream::feed(std::string_view piece) {
  if (!parser_) {
    error_ = "no XML reader";
    return false;
  }
  if (!error_.empty()) return false;
  while (!piece.empty()) {
    // XML_Parse takes its length as an int, so a larger piece goes in several calls.
    const size_t n = piece.size() > INT_MAX ? INT_MAX : piece.size();
    if (!check(XML_Parse(parser_.get(), piece.data(), static_cast<int>(n), XML_FALSE))) {
      return false;
    }
    piece.remove_prefix(n);
  }
  return true;
}

bool XmlStream::finish() {
  if (!parser_ || !error_.empty()) return false;
  // The empty final call is what reports elements still open or a missing root.
  return check(XML_Parse(parser_.get(), "", 0, XML_TRUE));
}

}  // namespace quillfern
