// Text of an image (PNG, JPEG, GIF and whatever else leptonica reads), by text recognition.
// Never fails: bytes that are not an image, or an image without text, give the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillfern {

class ImageParser {
 public:
  // Images above this many pixels are not decoded: a small file can declare a bitmap of
  // gigabytes, and no photograph or scan needs more.
  static constexpr uint64_t kMaxPixels = 100'000'000;

  explicit ImageParser(std::string_view imageData) : imageData_(imageData) {}

  // Each recognized line followed by one space, in reading order.
  std::string extractText() const;

 private:
  std::string_view imageData_;
};

}  // namespace quillfern
