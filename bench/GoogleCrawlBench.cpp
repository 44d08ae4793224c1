// Crawl throughput of a Google account against the imitation Google on 127.0.0.1: 10,000 Gmail
// messages in 20 pages of 500 and 2,000 calendar events, indexed with the fixture embedding
// model into fresh stores. Prints items per second on the first pass and on an unchanged pass,
// beside a baseline measured in the same run: a plain loop that fetches and decodes the same
// replies (list pages, messages, event pages) without storing or indexing anything. Then a
// first pass over a hundredth of the account with a model of the shipped model's full shape
// (random weights, 4-bit k-quants), beside the same run's baseline and the embedding of the
// same texts alone.
//
// Then the pending-row lookups of a first pass over 5,000, 10,000 and 20,000 pending messages:
// the fetch loop runs over the rows with a fetch that only marks each row indexed, and the time
// spent finding the next pending row is printed beside the loop's whole time, as a ratio; a
// lookup time per item that stays flat as the count grows shows the lookups are linear.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/BenchData.h"
#include "bench/CrawlWorld.h"
#include "bench/FixtureEmbedder.h"
#include "bench/MemorySecrets.h"
#include "bench/RunFigures.h"
#include "connectors/google/GooglePendingRows.h"
#include "connectors/google/GoogleProvider.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "parsers/GoogleMailParser.h"
#include "platform/SecretStore.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/CurlSession.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/AlertRaiser.h"
#include "tests/fixtures/GgufModelMaker.h"
#include "tests/fixtures/TempDir.h"
#include "tests/google/FakeGoogle.h"

namespace quillfern {
namespace {

using bench::secondsSince;
using bench::Steady;
using nlohmann::json;

constexpr int kMails = 10'000;
constexpr int kEvents = 2'000;
constexpr const char* kAccount = "0B7D6B1E-3C2A-4F5E-9D8C-7A6B5C4D3E2F";
constexpr const char* kCalendar = "team@group.example.com";

const char* const kWords[] = {"harvest", "lantern", "meadow",  "orchard", "river",  "quarter",
                              "report",  "garden",  "winter",  "summer",  "market", "bridge",
                              "ledger",  "invoice", "travel",  "meeting", "budget", "planning",
                              "copper",  "harbour", "compass", "festival"};

std::string words(int seed, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s.push_back(' ');
    s += kWords[(seed * 7 + i * 13) % std::size(kWords)];
  }
  return s;
}

struct Rates {
  double firstPass = 0;  // items per second
  double unchanged = 0;
  double firstPassSeconds = 0;
};

// The same replies, fetched and decoded one after the other.
Rates baseline(const std::string& base) {
  NetworkBuilder b(CurlSession::shared());
  b.url = base;
  b.authorizationKey = std::string("Bearer ") + google::test::FakeGoogle::kAccessToken;
  const auto task = b.build();
  const auto get = [&](std::string path, std::map<std::string, std::string> params = {}) {
    auto request = task.request(std::move(path), RequestMethod::get);
    if (!params.empty()) request.addParameters(params);
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> body;
    request.execute([&](std::expected<RestReply, Error> r) {
      std::lock_guard lock(m);
      body = r ? r->body : std::string();
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return body.has_value(); });
    return *body;
  };
  const auto listing = [&](bool fetchMessages) {
    std::size_t items = 0;
    std::string token;
    do {
      std::map<std::string, std::string> p{{"q", "after:2024-01-01"}, {"maxResults", "500"}};
      if (!token.empty()) p["pageToken"] = token;
      auto page = google::decodeGoogleReply<google::GoogleMailsResponse>(
          get(google::GoogleProvider::kMailsPath, p));
      token = page ? page->nextPageToken.value_or("") : "";
      for (const auto& m : page ? page->messages.value_or(std::vector<google::GoogleMailResponse>{})
                                : std::vector<google::GoogleMailResponse>{}) {
        ++items;
        if (fetchMessages)
          (void)GoogleMailParser::decode(
              get(std::string(google::GoogleProvider::kMailsPath) + "/" + m.id));
      }
    } while (!token.empty());
    token.clear();
    do {
      std::map<std::string, std::string> p{{"orderBy", "startTime"}, {"maxResults", "500"}};
      if (!token.empty()) p["pageToken"] = token;
      auto page = google::decodeGoogleReply<google::GoogleEventsResponse>(
          get("/calendar/v3/calendars/team%40group.example.com/events", p));
      token = page ? page->nextPageToken.value_or("") : "";
      items += page ? page->items.value_or(std::vector<google::GoogleEventResponse>{}).size() : 0;
    } while (!token.empty());
    return items;
  };
  Rates r;
  auto start = Steady::now();
  auto n = listing(true);
  r.firstPassSeconds = secondsSince(start);
  r.firstPass = n / r.firstPassSeconds;
  start = Steady::now();
  n = listing(false);
  r.unchanged = n / secondsSince(start);
  return r;
}

struct LookupTimes {
  double lookups = 0;  // seconds spent finding the next pending row
  double loop = 0;     // seconds of the whole fetch loop, lookups included
};

LookupTimes pendingLookups(const std::filesystem::path& file, int n) {
  auto store = *SqlStore::open(file);
  store->execute("BEGIN");
  for (int i = 0; i < n; ++i) {
    GoogleMailEntry entry;
    entry.id = "p" + std::to_string(i);
    entry.account = kAccount;
    entry.status = google::GoogleProvider::kPending;
    store->upsertGoogleMail(entry);
  }
  store->execute("COMMIT");

  LookupTimes t;
  google::GooglePendingRows rows(store, "GoogleMail", kAccount, google::GoogleProvider::kPending);
  FetchLoop loop;
  FetchLoop::Source source;
  source.key = "bench";
  source.nextPending = [&](const std::unordered_set<std::string>& tried) {
    const auto start = Steady::now();
    auto next = rows.next(tried);
    t.lookups += secondsSince(start);
    return next;
  };
  source.fetch = [&](const std::string& id) {
    store->setStatus(google::GoogleProvider::kProviderName, kAccount, id, 0,
                     google::GoogleProvider::kIndexed);
    return FetchOutcome::fetched;
  };
  const auto start = Steady::now();
  loop.run(source);
  t.loop = secondsSince(start);
  return t;
}

// A mailbox of `mails` messages and a calendar of `events` events.
void fill(google::test::FakeGoogle& fake, int mails, int events) {
  for (int i = 0; i < mails; ++i)
    fake.addMail(
        google::test::fakeMail("m" + std::to_string(i), words(i, 4), words(i + 1, 24) + "."));
  fake.addCalendar(kCalendar);
  std::vector<std::string> listed;
  for (int i = 0; i < events; ++i)
    listed.push_back(json{{"id", "e" + std::to_string(i)},
                          {"summary", words(i, 3)},
                          {"updated", "2026-03-01T10:00:00.000Z"},
                          {"start", {{"dateTime", "2026-04-01T09:00:00Z"}}},
                          {"end", {{"dateTime", "2026-04-01T10:00:00Z"}}}}
                         .dump());
  fake.setEvents(kCalendar, std::move(listed));
}

// The account linked, with fresh stores in `folder` and its provider over `fake`, embedding
// with `model`.
struct Crawler {
  Crawler(const std::filesystem::path& folder, const std::filesystem::path& model,
          google::test::FakeGoogle& fake)
      : world(folder, 1'780'000'000, model, "quillfern_embeddings.db") {
    Service service;
    service.id = *Uuid::parse(kAccount);
    service.serviceDisplayName = "bench@example.com";
    service.serviceCode = 1;
    service.configuredSources = {0, 3};
    world.registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    world.keychain.saveToken(std::string_view("1//bench"), kAccount);

    auto options = world.providerOptions<google::GoogleProvider::Options>();
    google::GoogleConfiguration c;
    c.clientId = "bench";
    c.clientSecret = "bench";
    c.apiHost = c.authEndpoint = fake.baseURL();
    options.configuration = c;
    options.requestTimeout = std::chrono::seconds(60);
    provider = std::make_unique<google::GoogleProvider>(world.store, world.handler, options);
  }
  double pass() { return world.pass(*provider); }

  bench::CrawlWorld world;
  std::unique_ptr<google::GoogleProvider> provider;
};

int run() {
  test::TempDir dir;
  std::printf("Pending-row lookups of a first pass (nproc %ld)\n", sysconf(_SC_NPROCESSORS_ONLN));
  for (const int n : {5'000, 10'000, 20'000}) {
    const auto t = pendingLookups(dir / ("pending-" + std::to_string(n) + ".db"), n);
    std::printf(
        "  %6d pending: lookups %8.1f ms (%6.2f us/item)   fetch loop %8.1f ms   ratio %.3f\n", n,
        t.lookups * 1e3, t.lookups * 1e6 / n, t.loop * 1e3, t.lookups / t.loop);
  }

  const auto model = dir / "tiny-bert-768.gguf";
  if (!bench::writeFixtureEmbedder(model, QUILLFERN_BENCH_VOCAB_DIR)) return 1;
  {
    google::test::FakeGoogle fake;
    fill(fake, kMails, kEvents);
    Crawler crawler(dir / "fixture", model, fake);
    const Rates base = baseline(fake.baseURL());
    const double first = (kMails + kEvents) / crawler.pass();
    const double unchanged = (kMails + kEvents) / crawler.pass();

    std::printf("Google crawl, %d messages in %d pages of 500 and %d events (nproc %ld, load %s)\n",
                kMails, kMails / 500, kEvents, sysconf(_SC_NPROCESSORS_ONLN),
                bench::loadAverage().c_str());
    std::printf(
        "  first pass:     %9.1f items/s   baseline fetch+decode %9.1f items/s   ratio %.3f\n",
        first, base.firstPass, first / base.firstPass);
    std::printf(
        "  unchanged pass: %9.1f items/s   baseline list+decode  %9.1f items/s   ratio %.3f\n",
        unchanged, base.unchanged, unchanged / base.unchanged);
    std::printf("  %s\n", bench::kFixtureEmbedderNote);
  }
  std::fflush(stdout);

  // The full shape on a hundredth of the account: 100 messages, 20 events.
  constexpr int kSmallMails = kMails / 100;
  constexpr int kSmallEvents = kEvents / 100;
  const auto fullShape = bench::bgeBaseModel(QUILLFERN_BENCH_VOCAB_DIR);
  google::test::FakeGoogle fake;
  fill(fake, kSmallMails, kSmallEvents);
  Crawler crawler(dir / "full", fullShape, fake);
  const Rates base = baseline(fake.baseURL());
  const double first = crawler.pass();
  bench::printBesideEmbeddingAlone("Google crawl, " + std::to_string(kSmallMails) +
                                       " messages and " + std::to_string(kSmallEvents) + " events",
                                   crawler.world, fullShape, dir / "alone", base.firstPassSeconds,
                                   first);
  return 0;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
