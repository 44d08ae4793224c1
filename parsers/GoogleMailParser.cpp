#include "parsers/GoogleMailParser.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/UnicodeText.h"
#include "parsers/Base64Url.h"
#include "parsers/HtmlText.h"
#include "parsers/JsonReply.h"
#include "parsers/TextCap.h"
#include "parsers/TextJoiner.h"

namespace quillfern {

using Mail = GoogleMailParser;

JsonResult<Mail::Header> Mail::Header::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Header out;
  r.read("name", out.name);
  r.read("value", out.value);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Mail::Body> Mail::Body::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Body out;
  r.read("size", out.size);
  r.read("data", out.data);
  r.read("attachmentId", out.attachmentId);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Mail::Payload> Mail::Payload::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Payload out;
  r.read("filename", out.filename);
  // Gmail leaves the list out of a part that has no header at all, as a MIME part may.
  std::optional<std::vector<Header>> headers;
  r.read("headers", headers);
  if (headers) out.headers = std::move(*headers);
  r.read("parts", out.parts);  // recursion bounded by the reply's nesting limit
  r.read("body", out.body);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Mail> Mail::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Mail out;
  r.read("id", out.id);
  r.read("threadId", out.threadId);
  r.read("payload", out.payload);
  r.read("internalDate", out.internalDate);
  if (!r) return std::unexpected(r.error());
  return out;
}

namespace {

const std::string* firstHeader(const GoogleMailParser::Payload& payload, std::string_view name) {
  for (const auto& h : payload.headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

}  // namespace

std::expected<Mail, ParseError> Mail::decode(std::string_view bytes) {
  return decodeReply<Mail>(bytes);
}

GoogleMailParser::Parsed GoogleMailParser::parse(const Clock& clock) const {
  Parsed out;
  out.thread = threadId;
  out.time = timestamp(clock);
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
    const std::string name = lowercasedText(h.name);
    for (std::string_view list : kListHeaders) {
      if (name == list) return true;
    }
  }
  return false;
}

double GoogleMailParser::timestamp(const Clock& clock) const {
  std::string_view text = internalDate;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double millis = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), millis);
  // A date that is not a number, or not a finite one, would put the message nowhere in time;
  // the caller's current time stands in.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(millis)) {
    return clock.now();
  }
  return millis / 1000.0;
}

std::string GoogleMailParser::bodyText() const {
  if (!payload) return std::string();
  if (payload->parts) return partText(*payload->parts);
  if (payload->body) return capText(decodeBase64URLText(payload->body->size, payload->body->data));
  return std::string();
}

namespace {

// The texts of the parts, depth first, joined with one space; no HTML reading yet. Reading each
// level as HTML would decode the text again at every level of the MIME tree, and a decoded
// "&lt;b&gt;" of a plain part would then be taken for markup by the level above it.
void collectPartText(const std::vector<GoogleMailParser::Payload>& parts, TextJoiner& joined) {
  for (const GoogleMailParser::Payload& part : parts) {
    if (part.parts) {
      TextJoiner inner;
      collectPartText(*part.parts, inner);
      joined.add(inner.take());
    } else if (part.body) {
      joined.add(decodeBase64URLText(part.body->size, part.body->data));
    }
  }
}

}  // namespace

std::string GoogleMailParser::partText(const std::vector<Payload>& parts) {
  TextJoiner collected;
  collectPartText(parts, collected);
  std::string joined = collected.take();
  // Plain and HTML alternatives alike go through the HTML reader once, which drops the markup
  // of the one and leaves the text of the other as it is.
  auto text = HtmlText::documentText(joined);
  return capText(text ? std::move(*text) : std::move(joined));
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
