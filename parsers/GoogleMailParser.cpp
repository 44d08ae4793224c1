#include "parsers/GoogleMailParser.h"

#include <array>
#include <charconv>
#include <cmath>

#include "parsers/Base64Url.h"
#include "parsers/HtmlText.h"
#include "parsers/JsonDecoding.h"

namespace quillfern {

using json::Json;

namespace {

GoogleMailParser::Payload decodePayload(const Json& p, const std::string& path) {
  GoogleMailParser::Payload payload;
  payload.partID = json::optionalString(p, "partID", path);
  payload.filename = json::optionalString(p, "filename", path);
  auto headers = json::optionalRecords<GoogleMailParser::Header>(
      p, "headers", path, [](const Json& h, const std::string& hPath) {
        return GoogleMailParser::Header{json::requiredString(h, "name", hPath),
                                        json::requiredString(h, "value", hPath)};
      });
  if (!headers) json::missing(path + ".headers");
  payload.headers = std::move(*headers);
  payload.parts = json::optionalRecords<GoogleMailParser::Payload>(p, "parts", path, decodePayload);
  if (const Json* b = json::objectField(p, "body", path)) {
    const std::string bPath = path + ".body";
    payload.body = GoogleMailParser::Body{json::optionalInteger(*b, "size", bPath),
                                          json::optionalString(*b, "data", bPath),
                                          json::optionalString(*b, "attachmentId", bPath)};
  }
  return payload;
}

const std::string* firstHeader(const GoogleMailParser::Payload& payload, std::string_view name) {
  for (const auto& h : payload.headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::expected<GoogleMailParser, ParseError> GoogleMailParser::decode(std::string_view bytes) {
  return json::decodeJson(bytes, [](const Json& root) {
    GoogleMailParser mail;
    mail.id = json::requiredString(root, "id", "$");
    mail.threadId = json::optionalString(root, "threadId", "$");
    if (const Json* p = json::objectField(root, "payload", "$")) {
      mail.payload = decodePayload(*p, "$.payload");
    }
    mail.internalDate = json::requiredString(root, "internalDate", "$");
    return mail;
  });
}

GoogleMailParser::Parsed GoogleMailParser::parse(double now) const {
  Parsed out;
  out.thread = threadId;
  out.time = timestamp(now);
  if (payload) {
    if (const std::string* from = firstHeader(*payload, "From")) out.sender = *from;
    if (const std::string* subject = firstHeader(*payload, "Subject")) out.subject = *subject;
  }
  const std::string body = bodyText();
  out.text.reserve(body.size() + 1);
  out.text.push_back(' ');
  out.text.append(body);
  out.isMailingList = isMailingList();
  out.attachments = attachments();
  return out;
}

bool GoogleMailParser::isMailingList() const {
  static constexpr std::array<std::string_view, 5> kListHeaders = {
      "list-id", "list-unsubscribe", "list-unsubscribe-post", "list-post", "list-help"};
  if (!payload) return false;
  for (const Header& h : payload->headers) {
    const std::string name = asciiLower(h.name);
    for (std::string_view list : kListHeaders) {
      if (name == list) return true;
    }
  }
  return false;
}

double GoogleMailParser::timestamp(double now) const {
  std::string_view text = internalDate;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double millis = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), millis);
  // A date that is not a number, or not a finite one, would put the message nowhere in time;
  // the caller's current time stands in.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(millis)) {
    return now;
  }
  return millis / 1000.0;
}

std::string GoogleMailParser::bodyText() const {
  if (!payload) return std::string();
  if (payload->parts) return partText(*payload->parts);
  if (payload->body) return decodeBase64URLText(payload->body->size, payload->body->data);
  return std::string();
}

std::string GoogleMailParser::partText(const std::vector<Payload>& parts) {
  std::string joined;
  bool first = true;
  auto add = [&](const std::string& piece) {
    if (!first) joined.push_back(' ');
    first = false;
    joined += piece;
  };
  for (const Payload& part : parts) {
    if (part.parts) {
      add(partText(*part.parts));
    } else if (part.body) {
      add(decodeBase64URLText(part.body->size, part.body->data));
    }
  }
  // Plain and HTML alternatives alike go through the HTML reader, which drops the markup of
  // the one and leaves the text of the other as it is.
  auto text = HtmlText::documentText(joined);
  return text ? std::move(*text) : joined;
}

std::map<std::string, std::string> GoogleMailParser::attachments() const {
  std::map<std::string, std::string> out;
  if (!payload || !payload->parts) return out;
  for (const Payload& part : *payload->parts) {
    if (!part.body || !part.body->attachmentId) continue;
    out[part.filename.value_or("file.txt")] = *part.body->attachmentId;
  }
  return out;
}

}  // namespace quillfern
