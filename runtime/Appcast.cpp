/*
 * Reads an update feed into a list of releases and picks the newest one above a given version.
 * parseAppcast walks rss, channel and item by local name, and compareVersions, which
 * newestItemAbove relies on, splits versions into runs of digits and of other characters. Lookups
 * that find nothing give null pugixml handles, which read as empty text, so missing parts need no
 * checks until an item is accepted or left out.
 */
#include "runtime/Appcast.h"

#include <cctype>
#include <pugixml.hpp>

namespace quillfern {
namespace {

// Cuts at the first colon: "x:version" becomes "version", and a name without a prefix stays whole.
std::string_view localName(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (auto node : parent.children()) {
    if (node.type() == pugi::node_element && localName(node.name()) == name) return node;
  }
  return {};
}

pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name) {
  for (auto attr : node.attributes()) {
    if (localName(attr.name()) == name) return attr;
  }
  return {};
}

std::optional<std::int64_t> parseLength(const char* text) {
  std::string_view t(text);
  // Eighteen digits stay below the int64 limit of about 9.2e18, so the sum cannot overflow. A
  // missing attribute arrives as empty text and gives no length rather than zero.
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The next run of digits or of non-digits, skipping separators.
std::string_view nextRun(std::string_view& s) {
  while (!s.empty() && (s.front() == '.' || s.front() == '-' || s.front() == ' ')) {
    s.remove_prefix(1);
  }
  if (s.empty()) return {};
  const bool digits = std::isdigit(static_cast<unsigned char>(s.front()));
  size_t n = 0;
  // A run also ends where digits meet other characters, so "1.0b12" yields "1", "0", "b" and "12".
  while (n < s.size() && s[n] != '.' && s[n] != '-' && s[n] != ' ' &&
         static_cast<bool>(std::isdigit(static_cast<unsigned char>(s[n]))) == digits) {
    ++n;
  }
  const auto run = s.substr(0, n);
  s.remove_prefix(n);
  return run;
}

}  // namespace

std::expected<std::vector<AppcastItem>, std::string> parseAppcast(std::string_view xml) {
  pugi::xml_document doc;
  const auto result = doc.load_buffer(xml.data(), xml.size());
  if (!result) return std::unexpected(std::string("the feed is not XML: ") + result.description());
  const auto channel = child(child(doc, "rss"), "channel");
  if (!channel) return std::unexpected("the feed has no channel");
  std::vector<AppcastItem> items;
  for (auto node : channel.children()) {
    if (node.type() != pugi::node_element || localName(node.name()) != "item") continue;
    const auto enclosure = child(node, "enclosure");
    AppcastItem item;
    item.title = child(node, "title").text().as_string();
    item.url = attribute(enclosure, "url").as_string();
    item.version = child(node, "version").text().as_string();
    // The version may stand as a child element or as an attribute of the enclosure; the element
    // wins when it has text.
    if (item.version.empty()) item.version = attribute(enclosure, "version").as_string();
    item.shortVersionString = child(node, "shortVersionString").text().as_string();
    if (item.shortVersionString.empty()) {
      item.shortVersionString = attribute(enclosure, "shortVersionString").as_string();
    }
    item.length = parseLength(attribute(enclosure, "length").as_string());
    item.edSignature = attribute(enclosure, "edSignature").as_string();
    if (item.url.empty() || item.version.empty()) continue;
    items.push_back(std::move(item));
  }
  return items;
}

int compareVersions(std::string_view a, std::string_view b) {
  for (;;) {
    const auto ra = nextRun(a);
    const auto rb = nextRun(b);
    // The version that runs out first is the lower one: "1.0" sorts below "1.0.0", because the
    // missing run is not taken as zero.
    if (ra.empty() && rb.empty()) return 0;
    if (ra.empty()) return -1;
    if (rb.empty()) return 1;
    const bool da = std::isdigit(static_cast<unsigned char>(ra.front()));
    const bool db = std::isdigit(static_cast<unsigned char>(rb.front()));
    if (da && db) {
      // Without leading zeros the longer number is the larger, and equal lengths compare as text,
      // so no run is too long to compare. "010" against "9" becomes "10" against "9" and wins by
      // length.
      auto trim = [](std::string_view s) {
        while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
        return s;
      };
      const auto ta = trim(ra), tb = trim(rb);
      if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
      if (ta != tb) return ta < tb ? -1 : 1;
    } else if (da != db) {
      return da ? 1 : -1;  // "1.0.1" > "1.0 beta"
    } else if (ra != rb) {
      return ra < rb ? -1 : 1;
    }
  }
}

std::optional<AppcastItem> newestItemAbove(const std::vector<AppcastItem>& items,
                                           std::string_view currentVersion) {
  std::optional<AppcastItem> best;
  for (const auto& item : items) {
    if (compareVersions(item.version, currentVersion) <= 0) continue;
    // Strictly greater, so of two items with equal versions the one earlier in the feed is kept.
    if (!best || compareVersions(item.version, best->version) > 0) best = item;
  }
  return best;
}

}  // namespace quillfern
