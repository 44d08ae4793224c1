// The crawl-state store's writes and reads by key, whose statements the store builds from its
// description of each table, beside a same-run baseline: the same statements written out by
// hand, their values bound by hand, through the store's own execute and queryRows. 20,000 rows
// of GoogleFile named after the installed documentation's files, written in one transaction
// and read back one by one; each figure is the median of five rounds in rows per second, and
// the ratio is described / by hand (1.00: the descriptions cost nothing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/SqlStore.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using Steady = std::chrono::steady_clock;
constexpr const char* kAccount = "0B7D6B1E-3C2A-4F5E-9D8C-7A6B5C4D3E2F";
constexpr std::size_t kRows = 20'000;

// Rows named after real files: the paths under /usr/share/doc, repeated to the count if short.
std::vector<GoogleFileEntry> documentationRows() {
  std::vector<std::string> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && paths.size() < kRows;
       it.increment(ec)) {
    if (it->is_regular_file(ec)) paths.push_back(it->path().string());
  }
  if (paths.empty()) paths.push_back("/usr/share/doc/README");
  std::vector<GoogleFileEntry> rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    const auto& path = paths[i % paths.size()];
    const auto name = std::filesystem::path(path).filename().string();
    rows.push_back({path + "#" + std::to_string(i), kAccount, name, 1, "text/plain",
                    "https://drive.example/file" + path, 1, 1'800'000'000.0 + i, "ann", false});
  }
  return rows;
}

double seconds(const std::function<void()>& body) {
  const auto start = Steady::now();
  body();
  return std::chrono::duration<double>(Steady::now() - start).count();
}

struct Round {
  double write = 0;
  double read = 0;
};

Round described(SqlStore& store, const std::vector<GoogleFileEntry>& rows) {
  Round r;
  r.write = seconds([&] {
    store.execute("BEGIN");
    for (const auto& e : rows) store.upsertGoogleFile(e);
    store.execute("COMMIT");
  });
  std::size_t found = 0;
  r.read = seconds([&] {
    for (const auto& e : rows) found += store.getGoogleFile(e.account, e.id) ? 1 : 0;
  });
  if (found != rows.size()) std::fprintf(stderr, "described: %zu rows read back\n", found);
  return r;
}

Round byHand(SqlStore& store, const std::vector<GoogleFileEntry>& rows) {
  Round r;
  r.write = seconds([&] {
    store.execute("BEGIN");
    for (const auto& e : rows) {
      store.execute(
          "REPLACE INTO GoogleFile(id, name, account, source, mimetype, webLink, modified, "
          "sharedBy, status)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {e.id, e.name, e.account, e.source, e.mimeType, e.webLink, e.modified, e.sharedBy,
           e.status});
    }
    store.execute("COMMIT");
  });
  std::size_t found = 0;
  r.read = seconds([&] {
    for (const auto& e : rows) {
      std::optional<GoogleFileEntry> out;
      store.queryRows(
          "SELECT name, source, mimetype, webLink, modified, sharedBy, status, recrawl\n"
          "FROM GoogleFile WHERE id = ? AND account = ?",
          {e.id, e.account}, [&](const Statement& row) {
            GoogleFileEntry g{e.id,        e.account,        row.text(0),  row.int32(1),
                              row.text(2), row.text(3),      row.int32(6), row.real(4),
                              row.text(5), row.int32(7) == 1};
            out = std::move(g);
            return false;
          });
      found += out ? 1 : 0;
    }
  });
  if (found != rows.size()) std::fprintf(stderr, "by hand: %zu rows read back\n", found);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run() {
  test::TempDir dir;
  auto store = *SqlStore::open(dir / "crawl-state.db");
  const auto rows = documentationRows();
  std::vector<double> dw, dr, hw, hr;
  for (int round = 0; round < 5; ++round) {
    // Alternate which goes first, so that neither always meets a warmer cache.
    const bool describedFirst = round % 2 == 0;
    Round d, h;
    if (describedFirst) d = described(*store, rows);
    h = byHand(*store, rows);
    if (!describedFirst) d = described(*store, rows);
    dw.push_back(d.write);
    dr.push_back(d.read);
    hw.push_back(h.write);
    hr.push_back(h.read);
  }
  const double n = static_cast<double>(rows.size());
  std::printf("Crawl-state rows (GoogleFile, %zu rows), rows per second, median of 5\n",
              rows.size());
  std::printf("  %-14s %12s %12s %7s\n", "", "described", "by hand", "ratio");
  std::printf("  %-14s %12.0f %12.0f %7.2f\n", "write", n / median(dw), n / median(hw),
              median(hw) / median(dw));
  std::printf("  %-14s %12.0f %12.0f %7.2f\n", "read by key", n / median(dr), n / median(hr),
              median(hr) / median(dr));
  return 0;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
