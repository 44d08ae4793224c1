#include "parsers/AdobePDFParser.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "parsers/TextCap.h"
#include "parsers/TextRecognizer.h"
#include "parsers/Utf8Text.h"

namespace quillfern {
namespace {

void ignorePopplerMessage(const std::string&, void*) {}

std::string textLayer(const poppler::page& page) {
  const poppler::byte_array bytes =
      page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  std::string_view text(bytes.data(), bytes.size());
  // Poppler ends a page's text with line feeds and a form feed of its own.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\f')) text.remove_suffix(1);
  return utf8::decodeOrEmpty(text);
}

// Whether a text layer holds anything to read; scans often carry a layer of blanks only.
bool holdsText(std::string_view layer) {
  return std::any_of(layer.begin(), layer.end(), [](unsigned char c) { return c > ' '; });
}

// The page drawn on white and recognized; none when it cannot be drawn, in which case the
// caller reads its text layer instead.
std::optional<std::string> recognizedText(const poppler::page& page, TextRecognizer& recognizer) {
  const poppler::rectf box = page.page_rect(poppler::media_box);
  const double w = box.width(), h = box.height();
  // Whole points, cut toward zero; a size that is not a finite number in range cannot be drawn.
  constexpr double kLimit = 9.2e18;
  if (!std::isfinite(w) || !std::isfinite(h) || std::fabs(w) > kLimit || std::fabs(h) > kLimit) {
    return std::nullopt;
  }
  const auto wp = static_cast<int64_t>(std::trunc(w));
  const auto hp = static_cast<int64_t>(std::trunc(h));
  if (wp <= 0 || hp <= 0) return std::nullopt;

  double scale = AdobePDFParser::kRenderScale;
  const double area = static_cast<double>(wp) * static_cast<double>(hp);
  scale = std::min(scale, std::sqrt(static_cast<double>(AdobePDFParser::kMaxRenderPixels) / area));
  scale = std::min(scale, AdobePDFParser::kMaxRenderSide / static_cast<double>(std::max(wp, hp)));
  int pw = static_cast<int>(std::floor(static_cast<double>(wp) * scale));
  int ph = static_cast<int>(std::floor(static_cast<double>(hp) * scale));
  if (pw < 1 || ph < 1) return std::nullopt;
  // The renderer applies the page's own rotation; a page turned a quarter is drawn on its side.
  if (page.orientation() == poppler::page::landscape ||
      page.orientation() == poppler::page::seascape) {
    std::swap(pw, ph);
  }

  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_paper_color(0xffffffff);
  const double dpi = 72.0 * scale;
  // Only the media box's whole points are drawn, from the page's top-left corner.
  poppler::image image = renderer.render_page(&page, dpi, dpi, 0, 0, pw, ph);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::nullopt;

  return recognizer.recognizeGray(reinterpret_cast<const uint8_t*>(image.const_data()),
                                  image.width(), image.height(), image.bytes_per_row(),
                                  static_cast<int>(std::lround(dpi)));
}

}  // namespace

std::string AdobePDFParser::extractText() const {
  static std::once_flag quiet;
  // Poppler reports syntax errors of damaged files on stderr; here they are just empty text.
  std::call_once(quiet, [] { poppler::set_debug_error_function(ignorePopplerMessage, nullptr); });

  if (fileData_.empty() || fileData_.size() > static_cast<size_t>(INT_MAX)) return std::string();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(fileData_.data(), static_cast<int>(fileData_.size())));
  if (!doc || doc->is_locked()) return std::string();
  const int pages = doc->pages();
  if (pages <= 0) return std::string();

  std::string out;
  // Without recognition (its language data missing) a short document is read from its text
  // layer like a long one, rather than giving nothing at all.
  TextRecognizer* recognizer =
      pages <= kRecognizedPageLimit ? TextRecognizer::forThisThread() : nullptr;
  for (int i = 0; i < pages; ++i) {
    // One page and its bitmap at a time: each is released before the next is drawn.
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    std::string layer = textLayer(*page);
    // Recognition costs seconds a page where the text layer costs milliseconds, and reads
    // no better what a text layer already holds: only a page whose layer is empty (a scan)
    // is drawn and recognized.
    if (recognizer != nullptr && !holdsText(layer)) {
      if (auto text = recognizedText(*page, *recognizer)) {
        if (!text->empty()) {
          out.push_back(' ');
          if (!appendCapped(out, *text)) break;
        }
        continue;
      }
    }
    out.push_back(' ');
    if (!appendCapped(out, layer)) break;
  }
  return out;
}

}  // namespace quillfern
