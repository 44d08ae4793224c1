/*
 * Ties a digest to one state of a file on disk by comparing two texts. Recording builds a text
 * from the digest and the file's metadata and stores it beside the model; checking builds that
 * text again and compares it with the stored one. Nothing here reads the model's contents, so the
 * caller must have computed and matched the digest before recording it.
 */
#include "inference/ModelVerification.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace quillfern {
namespace {

constexpr std::size_t kMostMarkerBytes = 4096;

// The record's text for the file as it is now; absent when it cannot be read.
std::optional<std::string> markerText(const std::filesystem::path& model, std::string_view digest) {
  // stat follows symbolic links, so the identity is that of the target; a directory is refused.
  struct stat st {};
  if (::stat(model.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ostringstream out;
  // The nanoseconds are not zero-padded (5 ns prints as ".5"), which is enough for a text that is
  // compared and not parsed. Changing this format invalidates the records already stored.
  out << "sha256 " << digest << "\ndevice " << static_cast<unsigned long long>(st.st_dev)
      << "\ninode " << static_cast<unsigned long long>(st.st_ino) << "\nsize "
      << static_cast<long long>(st.st_size) << "\nmodified " << st.st_mtim.tv_sec << "."
      << st.st_mtim.tv_nsec << "\n";
  return out.str();
}

std::optional<std::string> readMarker(const std::filesystem::path& marker) {
  std::ifstream in(marker, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte above the limit, so an oversized file yields 4097 bytes and cannot equal a generated
  // text, which is far shorter.
  std::string text(kMostMarkerBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end early sets failbit and eofbit but not badbit, so a short record is normal and
  // gcount gives its length.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::filesystem::path verifiedMarkerPath(const std::filesystem::path& model) {
  // Appended to the full name, so "a.gguf" gives "a.gguf.verified".
  return model.string() + ".verified";
}

bool recordVerifiedModel(const std::filesystem::path& model, std::string_view digest) {
  if (!isSha256Hex(digest)) return false;
  const auto text = markerText(model, digest);
  if (!text) return false;
  // Written beside and moved into place, so that a reader never sees half a record.
  const auto marker = verifiedMarkerPath(model);
  const std::filesystem::path partial = marker.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *text;
    // Brings buffered write errors out before the stream is tested.
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(partial, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(partial, marker, ec);
  if (ec) std::filesystem::remove(partial, ec);
  return !ec;
}

void forgetVerifiedModel(const std::filesystem::path& model) {
  std::error_code ec;
  std::filesystem::remove(verifiedMarkerPath(model), ec);
}

std::optional<std::string> unverifiedModelReason(const std::filesystem::path& model,
                                                 std::string_view digest) {
  if (!isSha256Hex(digest)) return "no digest is configured for it in this build";
  const auto stored = readMarker(verifiedMarkerPath(model));
  if (!stored) return "its digest has not been verified yet";
  const auto now = markerText(model, digest);
  if (!now) return "it cannot be read";
  if (*stored == *now) return std::nullopt;
  // Reached once the texts differ: if the digest line still matches, the difference lies in the
  // file's metadata.
  if (!stored->starts_with("sha256 " + std::string(digest) + "\n")) {
    return "it was verified against another digest";
  }
  return "it changed after its digest was verified";
}

}  // namespace quillfern
