// Text of a PDF file. In a short document (at most kRecognizedPageLimit pages) a page whose
// text layer holds text is read from it, and a page whose layer is empty (a scan) is rendered
// and read by text recognition; a longer document is read from its text layer only, however
// it was made. Never fails: unreadable input gives the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillfern {

class AdobePDFParser {
 public:
  static constexpr int kRecognizedPageLimit = 10;
  // Pixels per point when rendering for recognition: 144 dpi, enough for body text.
  static constexpr double kRenderScale = 2.0;
  // Upper bounds of one rendered page; a page that would be larger is rendered at a smaller
  // scale, since a media box can claim any size.
  static constexpr uint64_t kMaxRenderPixels = 16'000'000;
  static constexpr int kMaxRenderSide = 20'000;

  explicit AdobePDFParser(std::string_view fileData) : fileData_(fileData) {}

  // Every page's text, each piece preceded by one space.
  std::string extractText() const;

 private:
  std::string_view fileData_;
};

}  // namespace quillfern
