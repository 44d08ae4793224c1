// The pending-file lookups of the Box connector's fetch loop over a first pass of 5,000, 10,000
// and 20,000 pending files, in a fresh store each. The loop runs as in a crawl, with each fetch
// reduced to what the loop itself writes (the row's status), so that the lookups' time can be
// set beside the loop's own. Prints, for the keyset lookups the connector makes (one query per
// batch from a cursor) and for the baseline of the same run (the first pending rows asked for
// again at every step, LIMIT tried+1), the lookups' seconds, their ratio to the loop's writes,
// and microseconds per file: constant per file when the lookups are linear.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_set>

#include "connectors/box/BoxPendingFiles.h"
#include "connectors/box/BoxProvider.h"
#include "storage/SqlStore.h"
#include "sync/FetchLoop.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using Steady = std::chrono::steady_clock;
constexpr const char* kAccount = "5E3B1C2D-4A6F-4B8E-9C0D-1E2F3A4B5C6D";

struct Run {
  double lookups = 0;  // seconds spent finding the next pending file
  double writes = 0;   // seconds the loop spent on the files themselves
  std::size_t fetched = 0;
};

using Lookup = std::function<std::optional<std::string>(const std::unordered_set<std::string>&)>;

Run runLoop(SqlStore& store, const Lookup& next) {
  Run run;
  FetchLoop loop;
  FetchLoop::Source source;
  source.key = "Box:bench";
  source.nextPending = [&](const std::unordered_set<std::string>& tried) {
    const auto start = Steady::now();
    auto id = next(tried);
    run.lookups += std::chrono::duration<double>(Steady::now() - start).count();
    return id;
  };
  source.fetch = [&](const std::string& id) {
    const auto start = Steady::now();
    store.setStatus(box::BoxProvider::kProviderName, kAccount, id, 0, box::BoxProvider::kIndexed);
    ++run.fetched;
    run.writes += std::chrono::duration<double>(Steady::now() - start).count();
    return FetchOutcome::fetched;
  };
  loop.run(source);
  return run;
}

std::shared_ptr<SqlStore> pendingStore(const test::TempDir& dir, int files) {
  auto store = *SqlStore::open(dir / ("box-" + std::to_string(files) + ".db"));
  store->execute("BEGIN");
  for (int i = 0; i < files; ++i) {
    store->upsertBoxFile({"f" + std::to_string(i), kAccount, "file.txt", "sha",
                          box::BoxProvider::kPending, 1'800'000'000.0, false});
  }
  store->execute("COMMIT");
  return store;
}

int run() {
  test::TempDir dir;
  std::printf("Box fetch loop, pending-file lookups beside the loop's own writes\n");
  std::printf("  %-8s %6s %10s %10s %8s %12s\n", "lookup", "files", "lookups s", "writes s",
              "ratio", "us per file");
  bool ok = true;
  for (const int files : {5'000, 10'000, 20'000}) {
    for (const bool keyset : {true, false}) {
      // The baseline is quadratic: at 20,000 files it reads some 200 million rows.
      if (!keyset && files > 10'000) continue;
      auto store = pendingStore(dir, files);
      box::BoxPendingFiles pending(*store, kAccount, box::BoxProvider::kPending);
      const Lookup next =
          keyset ? Lookup([&](const std::unordered_set<std::string>& tried) {
            return pending.next(tried);
          })
                 : Lookup([&](const std::unordered_set<std::string>& tried) {
                     const auto ids = store->queryStrings(
                         "SELECT id FROM BoxFile WHERE account = ? AND status = ? ORDER BY rowid "
                         "LIMIT ?",
                         {std::string(kAccount), box::BoxProvider::kPending,
                          static_cast<std::int64_t>(tried.size() + 1)});
                     for (const auto& id : ids)
                       if (!tried.contains(id)) return std::optional<std::string>(id);
                     return std::optional<std::string>();
                   });
      const auto r = runLoop(*store, next);
      ok = ok && r.fetched == static_cast<std::size_t>(files);
      std::printf("  %-8s %6d %10.3f %10.3f %8.2f %12.2f\n", keyset ? "keyset" : "baseline", files,
                  r.lookups, r.writes, r.lookups / r.writes, 1e6 * r.lookups / files);
    }
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
