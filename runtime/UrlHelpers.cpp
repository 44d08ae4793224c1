/*
 * Takes addresses apart and escapes or unescapes their pieces. urlPathAndQuery leaves the
 * splitting to libcurl's URL parser, whereas queryItemValue scans the text by hand and decodes
 * names and values only after splitting at & and =, so an escaped separator stays inside its
 * value. Both encoders share one loop and differ just in the punctuation they leave alone.
 */
#include "runtime/UrlHelpers.h"

#include "platform/HexDigit.h"

#include <curl/curl.h>

#include <memory>

namespace quillfern {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

// Copies one component out of the handle; nullopt covers an absent component as well as an error.
// libcurl allocates the string, so it has to go back through curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<std::string> urlPathAndQuery(std::string_view address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string text(address);
  // PATH_AS_IS: a paging link's path goes back to its server exactly as that server wrote it.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  if (!part(url.get(), CURLUPART_HOST)) return std::nullopt;
  // Rebuilt from the parsed parts without decoding them: path /v1/items, query page=2 and fragment
  // top give /v1/items?page=2#top.
  std::string result = part(url.get(), CURLUPART_PATH).value_or("/");
  if (result.empty() || result.front() != '/') result.insert(result.begin(), '/');
  if (auto query = part(url.get(), CURLUPART_QUERY)) result += "?" + *query;
  if (auto fragment = part(url.get(), CURLUPART_FRAGMENT)) result += "#" + *fragment;
  return result;
}

std::string queryItemValue(std::string_view address, std::string_view name) {
  const auto question = address.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = address.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // The last item has no & after it. There npos + 1 would wrap to 0 and scan the same text for
    // ever, so the rest is set to empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = item.find('=');
    if (percentDecode(item.substr(0, eq)) != name) continue;
    // Only the first item of that name counts, even when it has no value.
    if (eq == std::string_view::npos) return {};
    return percentDecode(item.substr(eq + 1));
  }
  return {};
}

std::string redirectCode(std::string_view redirectAddress) {
  return queryItemValue(redirectAddress, "code");
}

std::string redirectError(std::string_view redirectAddress) {
  return queryItemValue(redirectAddress, "error");
}

namespace {

std::string percentEncodeExcept(std::string_view raw, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (const char ch : raw) {
    // Unsigned, because a byte above 0x7F would give a negative index into kHex where char is
    // signed. The character & is 0x26 and becomes %26.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      kept.find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string percentEncode(std::string_view raw) { return percentEncodeExcept(raw, "-._~"); }

std::string percentEncodeAlphanumerics(std::string_view raw) {
  return percentEncodeExcept(raw, "");
}

std::string percentDecode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Both digits must lie inside the text, so a trailing %4 is copied as it stands; %41 gives 4 *
    // 16 + 1 = 65, the letter A.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      const int hi = hexDigitValue(encoded[i + 1]);
      const int lo = hexDigitValue(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += encoded[i];
  }
  return out;
}

bool isLoopbackHost(std::string_view host) {
  // Compares exact text, so localhost and other 127.x addresses give false.
  return host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

}  // namespace quillfern
