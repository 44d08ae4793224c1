#include "parsers/TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <mutex>

#include "parsers/Utf8Text.h"

namespace quillfern {
namespace {

// Makes every OpenMP region started by this thread run on it alone while the guard lives, and
// restores the thread's setting afterwards, so that other work on the same thread (embedding
// with llama.cpp, say) keeps its own threads.
class SingleThreadedRegions {
 public:
  SingleThreadedRegions() : saved_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
  ~SingleThreadedRegions() { omp_set_max_active_levels(saved_); }
  SingleThreadedRegions(const SingleThreadedRegions&) = delete;
  SingleThreadedRegions& operator=(const SingleThreadedRegions&) = delete;

 private:
  int saved_;
};

struct ThreadSlot {
  bool tried = false;
  std::unique_ptr<TextRecognizer> recognizer;
};

}  // namespace

TextRecognizer::~TextRecognizer() {
  if (api_) api_->End();
}

TextRecognizer* TextRecognizer::forThisThread() {
  static std::once_flag quiet;
  // Leptonica reports unreadable images on stderr; the parsers report them as empty text.
  std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });

  thread_local ThreadSlot slot;
  if (slot.tried) return slot.recognizer.get();
  slot.tried = true;
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // Null data path: TESSDATA_PREFIX or the distribution's tessdata folder.
  if (api->Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0) return nullptr;
  api->SetVariable("debug_file", "/dev/null");
  slot.recognizer.reset(new TextRecognizer());
  slot.recognizer->api_ = std::move(api);
  return slot.recognizer.get();
}

std::string TextRecognizer::recognize(Pix* image, int dpi) {
  SingleThreadedRegions oneThread;
  api_->SetImage(image);
  api_->SetSourceResolution(dpi);
  return collectLines();
}

std::string TextRecognizer::recognizeGray(const uint8_t* pixels, int width, int height, int stride,
                                          int dpi) {
  SingleThreadedRegions oneThread;
  api_->SetImage(pixels, width, height, 1, stride);
  api_->SetSourceResolution(dpi);
  return collectLines();
}

std::string TextRecognizer::collectLines() {
  std::string out;
  if (api_->Recognize(nullptr) != 0) {
    api_->Clear();
    return out;
  }
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!line) continue;
      const std::string_view text = utf8::trim(line.get());
      if (text.empty()) continue;
      out.append(text);
      out.push_back(' ');
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api_->Clear();
  return out;
}

}  // namespace quillfern
