// A result's deep link as something to open: a file to reveal, an address for the system, or
// nothing when the text is not a URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

struct ResultLink {
  std::string url;  // as given
  bool isFile = false;
};

// A URL needs a scheme and no blank, control or other character a URL may not hold; the empty
// text and bare words are not URLs.
std::optional<ResultLink> parseResultLink(std::string_view deeplink);

// What opens links: reveal a file in the file browser, hand anything else to the system. The
// outcome is not reported; the views go on either way.
class ResultOpener {
 public:
  virtual ~ResultOpener() = default;
  virtual void revealFile(const std::string& fileUrl) = 0;
  virtual void openUrl(const std::string& url) = 0;
};

// Opens `link` through `opener`: reveals a file URL, opens any other.
void openLink(const ResultLink& link, ResultOpener& opener);

}  // namespace quillfern
