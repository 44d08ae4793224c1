// A Gmail message resource (the default form, with its tree of MIME parts), decoded, and the
// one call that yields everything the mail crawl stores: thread, time, sender, subject, body
// text, whether it comes from a mailing list, and the attachments to fetch.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/ParseError.h"
#include "runtime/Clock.h"
#include "runtime/JsonCoding.h"

namespace quillfern {

class GoogleMailParser {
 public:
  struct Header {
    static JsonResult<Header> fromJson(const Json& json, const std::string& path);
    std::string name;
    std::string value;
  };
  struct Body {
    static JsonResult<Body> fromJson(const Json& json, const std::string& path);
    std::optional<int64_t> size;              // bytes, as the service counts them
    std::optional<std::string> data;          // URL-safe Base64
    std::optional<std::string> attachmentId;  // set when the body is fetched separately
  };
  struct Payload {
    static JsonResult<Payload> fromJson(const Json& json, const std::string& path);
    std::optional<std::string> filename;
    std::vector<Header> headers;
    std::optional<std::vector<Payload>> parts;
    std::optional<Body> body;
  };
  struct Parsed {
    std::optional<std::string> thread;
    double time = 0;  // seconds since 1970
    std::string sender;
    std::string subject;
    std::string text;  // one space, then the body text
    bool isMailingList = false;
    std::map<std::string, std::string> attachments;  // file name -> attachment id
  };

  // "id", "internalDate" and each header's "name" and "value" are required; a part without
  // "headers" has none.
  static std::expected<GoogleMailParser, ParseError> decode(std::string_view json);
  static JsonResult<GoogleMailParser> fromJson(const Json& json, const std::string& path);

  // The clock's time stands in for a date that does not read as a number.
  Parsed parse(const Clock& clock) const;

  bool isMailingList() const;
  double timestamp(const Clock& clock) const;
  std::string bodyText() const;
  static std::string partText(const std::vector<Payload>& parts);
  std::map<std::string, std::string> attachments() const;

  std::string id;
  std::optional<std::string> threadId;
  std::optional<Payload> payload;
  std::string internalDate;  // milliseconds since 1970, in decimal
};

}  // namespace quillfern
