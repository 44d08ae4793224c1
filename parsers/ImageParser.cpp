#include "parsers/ImageParser.h"

#include <leptonica/allheaders.h>

#include <memory>

#include "parsers/TextRecognizer.h"

namespace quillfern {
namespace {

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

}  // namespace

std::string ImageParser::extractText() const {
  // The recognizer first: it also silences leptonica's reports about unreadable images.
  TextRecognizer* recognizer = TextRecognizer::forThisThread();
  if (recognizer == nullptr || imageData_.size() < 8) return std::string();
  const auto* data = reinterpret_cast<const l_uint8*>(imageData_.data());
  l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
  if (pixReadHeaderMem(data, imageData_.size(), &format, &width, &height, &bps, &spp, &colormap) !=
      0) {
    return std::string();
  }
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
    return std::string();
  }
  PixPtr pix(pixReadMem(data, imageData_.size()));
  if (!pix) return std::string();
  // Text on a transparent background would be read against black; put white behind it.
  if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
    PixPtr flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    if (flat) pix = std::move(flat);
  }
  // A resolution outside what scanners and screens use is a missing one; tesseract then
  // estimates it from the size of the text.
  const l_int32 res = pixGetXRes(pix.get());
  const int dpi = (res >= 70 && res <= 2400) ? res : 0;
  return recognizer->recognize(pix.get(), dpi);
}

}  // namespace quillfern
