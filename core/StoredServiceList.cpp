#include "core/StoredServiceList.h"

#include <string_view>

#include "platform/Base64.h"
#include "platform/Sha256.h"

namespace quillfern {
namespace {

constexpr const char* kDataKey = "$data";
// Salvage tries at most this many starts that fail: a damaged value of any size is read in
// bounded time.
constexpr int kSalvageTries = 4096;

std::string fingerprintOf(std::string_view text) {
  return platform::sha256Hex(text).substr(0, 16);
}

// The end of the JSON object that starts at `open` (a '{'), brackets inside strings not
// counted; npos when the text ends first.
std::size_t objectEnd(std::string_view text, std::size_t open) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The records of a list whose JSON is damaged (cut short, a stray byte, one record broken):
// every object in the text that reads as a record. After a start that gives none, reading
// resumes at the next '{', so one broken record costs only itself.
std::vector<Service> salvageRecords(std::string_view text) {
  std::vector<Service> out;
  int failures = 0;
  std::size_t at = text.find('{');
  while (at != std::string_view::npos && failures < kSalvageTries) {
    const std::size_t end = objectEnd(text, at);
    if (end != std::string_view::npos) {
      auto json = parseJsonText(text.substr(at, end - at + 1));
      if (json) {
        if (auto record = Service::fromJson(*json, ""); record) {
          out.push_back(std::move(*record));
          at = text.find('{', end + 1);
          continue;
        }
      }
    }
    ++failures;
    at = text.find('{', at + 1);
  }
  return out;
}

std::string textOf(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The list's JSON text inside a value that is not a clean byte value, when there is any.
std::optional<std::string> listTextIn(const Json& value) {
  if (value.is_object()) {
    // A byte value with more members, or with Base64 that is cut or holds stray characters.
    auto it = value.find(kDataKey);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    const auto& base64 = it->get_ref<const std::string&>();
    if (auto bytes = platform::base64Decode(base64)) return textOf(*bytes);
    return textOf(platform::base64DecodeSalvaged(base64));
  }
  if (value.is_string()) {
    // A text: the list's JSON as it is, or its Base64 without the byte value around it.
    const auto& text = value.get_ref<const std::string&>();
    if (text.find('{') != std::string::npos) return text;
    return textOf(platform::base64DecodeSalvaged(text));
  }
  return std::nullopt;
}

}  // namespace

StoredServiceList StoredServiceList::read(const std::optional<Json>& value) {
  StoredServiceList out;
  if (!value) return out;

  // The stored form: exactly {"$data": <strict Base64>} of a JSON array.
  std::optional<Json> list;
  bool storedForm = false;
  if (value->is_object() && value->size() == 1) {
    auto it = value->find(kDataKey);
    if (it != value->end() && it->is_string()) {
      if (auto bytes = platform::base64Decode(it->get_ref<const std::string&>())) {
        auto json = parseJsonText(textOf(*bytes));
        if (json && json->is_array()) {
          list = std::move(*json);
          storedForm = true;
        }
      }
    }
  }
  // The list stored as plain JSON rather than as bytes.
  if (!list && value->is_array()) list = *value;

  if (list) {
    for (const auto& element : *list) {
      if (auto record = Service::fromJson(element, ""); record)
        out.services.push_back(std::move(*record));
      else
        out.unreadElements.push_back(element);
    }
    if (storedForm && out.unreadElements.empty()) return out;
    if (storedForm) {
      out.damage = Damage::records;
      std::string unread;
      for (const auto& element : out.unreadElements) unread += jsonText(element) + '\n';
      out.fingerprint = fingerprintOf(unread);
      return out;
    }
    // Kept in the copy of the whole value; a list saved over it need not repeat them.
    out.unreadElements.clear();
  } else if (auto text = listTextIn(*value)) {
    auto json = parseJsonText(*text);
    if (json && json->is_array()) {
      for (const auto& element : *json)
        if (auto record = Service::fromJson(element, ""); record)
          out.services.push_back(std::move(*record));
    } else {
      out.services = salvageRecords(*text);
    }
  }
  out.damage = Damage::whole;
  out.fingerprint = fingerprintOf(jsonText(*value));
  return out;
}

std::optional<std::string> StoredServiceList::textFor(const std::vector<Service>& services) const {
  auto json = JsonCodec<std::vector<Service>>::write(services, "");
  if (!json) return std::nullopt;
  for (const auto& element : unreadElements) json->push_back(element);
  return jsonText(*json);
}

}  // namespace quillfern
