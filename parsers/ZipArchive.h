// Read-only view of a ZIP package held in memory (the Office formats are ZIP packages of XML
// parts). Entries are looked up by their exact, case-sensitive path and inflated with libzip's
// checksum verification. Inflation is capped per entry and per archive, because the package
// comes from outside and a few kilobytes of deflate can claim gigabytes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "parsers/ParseError.h"

struct zip;

namespace quillfern {

struct ZipLimits {
  uint64_t maxEntryBytes = 256ull << 20;  // inflated size of one entry
  uint64_t maxTotalBytes = 1ull << 30;    // inflated size of all entries read from one archive
};

class ZipArchive {
 public:
  // `bytes` must outlive the archive: libzip reads them in place.
  static std::expected<ZipArchive, ParseError> open(std::string_view bytes, ZipLimits limits = {});

  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ~ZipArchive();

  bool contains(const std::string& path) const;

  // The whole inflated entry; an error when it is absent, damaged or over a cap.
  std::expected<std::string, ParseError> read(const std::string& path);

  // The inflated entry in pieces of at most 64 KiB, handed to `consume` in order, under the
  // same caps as `read`. `consume` returns false to stop early, which is no error.
  std::expected<void, ParseError> stream(const std::string& path,
                                         const std::function<bool(std::string_view)>& consume);

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  ZipArchive(zip* archive, ZipLimits limits);

  std::unique_ptr<zip, Closer> archive_;
  ZipLimits limits_;
  uint64_t inflated_ = 0;  // bytes handed out so far, counted against maxTotalBytes
};

}  // namespace quillfern
