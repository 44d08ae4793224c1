/*
 * Turns text into its stored form and back. sealText compresses, encrypts and encodes, and
 * openText undoes these steps in the opposite order, so a change to one side needs its counterpart
 * in the other. Compression comes before encryption because ciphertext has no redundancy left to
 * squeeze out. A step that fails ends the chain, and the one thing kept between calls is a deflate
 * state per thread.
 */
#include "runtime/SealedText.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/AesGcm.h"
#include "platform/Base64.h"

namespace quillfern {
namespace {

constexpr std::size_t kDeflateArea = 32768;
constexpr std::size_t kInflateArea = 4096;

// Decodes each sequence to its code point, since the lead and continuation bit patterns alone do
// not rule out bad values. E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro sign.
bool validUtf8(const Bytes& bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t c = bytes[i];
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so that index must lie inside the buffer
    // before the loop reads it.
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// One deflate state per thread, reset between texts: setting one up takes a quarter megabyte
// of fresh pages each time, which made sealing the bulk of a crawl's database writes. A reset
// state compresses exactly as a new one does.
struct DeflateState {
  z_stream stream{};
  bool ready = false;
  DeflateState() = default;
  // zlib's internal state points back at its z_stream, so a copy would not be usable, and both
  // copies would free the same state.
  DeflateState(const DeflateState&) = delete;
  DeflateState& operator=(const DeflateState&) = delete;
  ~DeflateState() {
    if (ready) deflateEnd(&stream);
  }
  // Null when zlib refuses. ready is set only after a successful init, so a failed one is tried
  // again for the next text, and the destructor never ends a stream that was not set up.
  z_stream* take() {
    if (ready) return deflateReset(&stream) == Z_OK ? &stream : nullptr;
    stream = z_stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return nullptr;
    ready = true;
    return &stream;
  }
};

std::optional<Bytes> compressData(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
  thread_local DeflateState state;
  z_stream* stream = state.take();
  if (stream == nullptr) return std::nullopt;
  stream->next_in = const_cast<Bytef*>(bytes.data());
  stream->avail_in = static_cast<uInt>(bytes.size());
  Bytes out;
  // Usually one step: the bound holds the whole output.
  std::size_t area = std::clamp<std::size_t>(deflateBound(stream, stream->avail_in), kDeflateArea,
                                             std::numeric_limits<uInt>::max());
  int rc;
  do {
    // Each pass grows the buffer by one area and then cuts off the unused tail. Z_OK from a
    // Z_FINISH call means that the output space ran out, so another pass follows; a 100-byte text
    // gets an area of 32768 and ends in the first.
    const std::size_t start = out.size();
    out.resize(start + area);
    stream->next_out = out.data() + start;
    stream->avail_out = static_cast<uInt>(area);
    rc = deflate(stream, Z_FINISH);
    out.resize(start + (area - stream->avail_out));
    area = kDeflateArea;
  } while (rc == Z_OK);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<Bytes> decompressData(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  Bytes out;
  int rc;
  do {
    const std::size_t start = out.size();
    out.resize(start + kInflateArea);
    stream.next_out = out.data() + start;
    stream.avail_out = kInflateArea;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.resize(start + (kInflateArea - stream.avail_out));
    // Checked after every area, so the output passes the limit by at most 4096 bytes before it is
    // dropped. Exactly maxBytes is still accepted.
    if (out.size() > maxBytes) {
      inflateEnd(&stream);
      return std::nullopt;
    }
  } while (rc == Z_OK);
  inflateEnd(&stream);
  // A truncated stream leaves the loop too: with no input left, inflate can make no progress and
  // returns Z_BUF_ERROR.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<Bytes> encryptText(std::span<const std::uint8_t> bytes, const SymmetricKey* key) {
  if (key == nullptr) return Bytes(bytes.begin(), bytes.end());
  auto sealed = platform::aesGcmSeal(*key, bytes);
  if (!sealed) return std::nullopt;
  return std::move(*sealed);
}

std::optional<Bytes> decryptText(std::span<const std::uint8_t> bytes, const SymmetricKey* key) {
  if (key == nullptr) return Bytes(bytes.begin(), bytes.end());
  auto opened = platform::aesGcmOpen(*key, bytes);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

std::expected<std::string, SealError> sealText(std::string_view text, const ContentKey& key) {
  // Comes before the key check, so an empty text succeeds even when the key is missing. openText
  // turns "" back into "", since each of its failures gives that.
  if (text.empty()) return std::string();
  if (key.isMissing()) return std::unexpected(SealError::keyMissing);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  auto compressed = compressData({data, text.size()});
  if (!compressed) return std::unexpected(SealError::compressionFailed);
  auto sealed = encryptText(*compressed, key.key());
  if (!sealed) return std::unexpected(SealError::encryptionFailed);
  return platform::base64Encode(*sealed);
}

std::string openText(std::string_view stored, const ContentKey& key) {
  // A missing key opens nothing: a sealed piece would fail anyway, and an unsealed-looking
  // one must not be taken for the text.
  if (key.isMissing()) return {};
  auto decoded = platform::base64Decode(stored);
  if (!decoded) return {};
  auto opened = decryptText(*decoded, key.key());
  if (!opened) return {};
  auto inflated = decompressData(*opened, kMaxOpenedTextBytes);
  if (!inflated || !validUtf8(*inflated)) return {};
  return std::string(inflated->begin(), inflated->end());
}

}  // namespace quillfern
