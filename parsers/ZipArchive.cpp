/*
 * Reads ZIP entries with libzip from the caller's buffer through one streaming loop; read() is
 * that loop with a consumer that appends to a string. Both caps are checked against bytes actually
 * inflated: `size` counts the current entry, and `inflated_` adds up over all calls on the
 * archive. Reading the same entry twice is therefore charged twice.
 */
#include "parsers/ZipArchive.h"

#include <zip.h>

namespace quillfern {

// Discarding closes the archive without writing anything back.
void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

ZipArchive::ZipArchive(zip* archive, ZipLimits limits) : archive_(archive), limits_(limits) {}

ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, ParseError> ZipArchive::open(std::string_view bytes, ZipLimits limits) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip refuses a null buffer even for length 0; an empty file is simply not an archive.
  if (bytes.empty()) {
    return std::unexpected(ParseError{ParseErrorCode::notAnArchive, "empty file"});
  }
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return std::unexpected(ParseError{ParseErrorCode::notAnArchive, "cannot read the bytes"});
  }
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // Copied into a string first, because zip_error_fini releases the message.
    std::string why = zip_error_strerror(&error);
    // A failed open leaves the source with us; after a successful one the archive owns it and must
    // be the one to free it.
    zip_source_free(source);
    zip_error_fini(&error);
    return std::unexpected(ParseError{ParseErrorCode::notAnArchive, why});
  }
  zip_error_fini(&error);
  return ZipArchive(archive, limits);
}

bool ZipArchive::contains(const std::string& path) const {
  return zip_name_locate(archive_.get(), path.c_str(), 0) >= 0;
}

std::expected<std::string, ParseError> ZipArchive::read(const std::string& path) {
  std::string out;
  auto streamed = stream(path, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!streamed) return std::unexpected(streamed.error());
  return out;
}

std::expected<void, ParseError> ZipArchive::stream(
    const std::string& path, const std::function<bool(std::string_view)>& consume) {
  const zip_int64_t index = zip_name_locate(archive_.get(), path.c_str(), 0);
  if (index < 0) {
    return std::unexpected(ParseError{ParseErrorCode::entryUnreadable, "no entry " + path});
  }
  const auto idx = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  zip_stat_init(&st);
  // The declared size is only a hint (it can lie); it lets an honest oversized entry fail fast.
  // The count below is what holds.
  if (zip_stat_index(archive_.get(), idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      st.size > limits_.maxEntryBytes) {
    return std::unexpected(ParseError{ParseErrorCode::entryTooLarge, path});
  }
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive_.get(), idx, 0),
                                                         zip_fclose);
  if (!file) {
    return std::unexpected(
        ParseError{ParseErrorCode::entryUnreadable, path + ": " + zip_strerror(archive_.get())});
  }
  uint64_t size = 0;
  char buffer[64 * 1024];
  for (;;) {
    // A checksum mismatch shows up as a negative result at the end of the data, so `consume` may
    // already have received pieces of an entry that then fails.
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      inflated_ += size;
      return std::unexpected(
          ParseError{ParseErrorCode::entryUnreadable, path + ": " + zip_file_strerror(file.get())});
    }
    if (n == 0) break;
    // Tested before the piece is handed over, so `consume` gets nothing beyond the cap. An entry
    // of exactly maxEntryBytes passes.
    if (size + static_cast<uint64_t>(n) > limits_.maxEntryBytes) {
      inflated_ += size;
      return std::unexpected(ParseError{ParseErrorCode::entryTooLarge, path});
    }
    // `inflated_` is updated only on leaving, so the current entry's `size` is added here. With
    // 900 MiB read earlier and the default 1 GiB total, this entry may deliver 124 MiB.
    if (inflated_ + size + static_cast<uint64_t>(n) > limits_.maxTotalBytes) {
      inflated_ += size;
      return std::unexpected(ParseError{ParseErrorCode::archiveTooLarge, path});
    }
    // Counted before the call, so the piece at which `consume` stops is charged too. An early stop
    // leaves the rest of the entry, and with it the checksum, unread.
    size += static_cast<uint64_t>(n);
    if (!consume(std::string_view(buffer, static_cast<size_t>(n)))) break;
  }
  inflated_ += size;
  return {};
}

}  // namespace quillfern
