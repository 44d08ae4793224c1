// Text recognition (tesseract, English) behind ImageParser and AdobePDFParser. One recognizer
// per thread, made on first use and kept for the thread's life, since loading the language
// data costs far more than recognizing a page. Recognition inside a call runs on the calling
// thread alone: tesseract's own worker threads made recognizing a folder many times slower
// than one thread per recognizer, so callers parallelize across files instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct Pix;
namespace tesseract {
class TessBaseAPI;
}

namespace quillfern {

class TextRecognizer {
 public:
  // The calling thread's recognizer; null when the language data cannot be loaded.
  static TextRecognizer* forThisThread();

  ~TextRecognizer();

  // Each recognized line, trimmed, followed by one space; the empty text when nothing is found.
  // `dpi` is the image's resolution, which guides tesseract's size estimates.
  std::string recognize(Pix* image, int dpi);

  // An 8-bit grey bitmap, `stride` bytes per row.
  std::string recognizeGray(const uint8_t* pixels, int width, int height, int stride, int dpi);

 private:
  TextRecognizer() = default;
  std::string collectLines();

  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace quillfern
