// A streaming XML reader (expat) for package parts too large to hold as a tree: the caller
// feeds the part piece by piece and hears of each element's start and end and of its text as
// they pass, so memory stays that of one piece. Element and attribute names are handed over
// by local name (the part after any prefix). Entity declarations are refused: no part of an
// Office package has them, and expanding them is how a small file claims gigabytes.
#pragma once

#include <expat.h>

#include <memory>
#include <string>
#include <string_view>

namespace quillfern {

class XmlStream {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // `attributes` alternate names and values and end with a null, as expat gives them.
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view chars) = 0;
  };

  explicit XmlStream(Handler& handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // False once the XML is ill-formed; `error()` then says why.
  bool feed(std::string_view piece);
  // Declares the end of the part; false when it is not a whole document.
  bool finish();
  const std::string& error() const { return error_; }

  static std::string_view localName(std::string_view name);

 private:
  bool check(XML_Status status);

  Handler& handler_;
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser_;
  std::string error_;
};

}  // namespace quillfern
