// The loop that fetches the pending items of one source of one account, one at a time, for
// every connector. The pending rows in the database are the work queue: the loop asks the
// connector for the next pending item it has not tried in this pass, has it fetched, and goes
// on until none is left, the pass must stop, or the source is given up.
//
// One rule for an item whose fetch fails, whatever the connector:
// - its row stays pending, and the loop goes on with the next pending item not yet tried in
//   this pass (an item is tried at most once per pass, so a failing one cannot stall it);
// - three failures in a row end the source, incomplete: a service that fails every item is
//   down, and asking for each of them helps nobody;
// - a fault of the moment on the item itself (its own download failing with a 500, a time-out,
//   a cut or endless body) costs the item nothing: it waits on a back-off of its own, counted in
//   its source's passes and doubled at each fault (asked in the passes 1, 2, 4, 8, ... after its
//   first fault, however often the source's passes come) and never longer than a day, and the
//   pass goes on without it. Such items do not keep the source from completing, so its listing
//   and deletions apply and a first pass ends; while any of an account's items is waiting, one
//   alert says so. An item asked again after its wait that fails again says nothing of the
//   service: only the faults of items not already waiting count toward "several in a row";
// - a store that refuses to write an item's rows is the application's fault, not the item's:
//   the source ends, and no source of the account fetches anything until the store's own
//   back-off is over, so that nothing is downloaded again only to be refused;
// - an item the service refused in three passes in a row is marked unreadable, so that a
//   poisoned item cannot hold an account's first pass open for ever; its back-off ends with it,
//   so that the alert does not stand for an item given up. Only a refusal of the item
//   itself counts toward that mark (see ReplyFault): a refused token (401) is the token's fault
//   and counts as a failure in a row only; a transient fault (throttling, an outage, a time-out,
//   a cut reply) of the whole service (throttling, an outage) says nothing about the item and
//   ends the source's pass at once, so that the rest of the pass does not hammer a service that
//   is throttling or down;
// - a success forgets the item's failures.
// The failure counts and back-offs live in memory; after a restart an item gets its three
// passes again and is tried at once.
//
// A fetch may leave its item's last step (indexing and storing its text) to the loop, which
// runs it on threads of its own while the next items are fetched: the network, the embedding
// model and the store then work side by side. The texts of the items waiting are embedded
// together on one thread while the items embedded before them are stored on the other, their
// rows written in one transaction. Such an item's outcome counts as soon as it is known, in the
// order of the items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace quillfern {

enum class FetchOutcome {
  fetched,       // handled: indexed, found empty, or found unreadable by the fetch itself
  failed,        // the service refused the item itself (400, 403, 404, 410, 415, 422, a 200
                 // body that cannot be read); the row stays pending
  transient,     // a fault of the moment of the whole service (429, 503, no network): the
                 // row stays pending, the source's pass ends, nothing is counted
  itemFault,     // a fault of the moment of the item's own request (408, 500, 502, 504, a
                 // time-out, a cut, stalled or endless body, fewer bytes than listed): the row
                 // stays pending and waits on its back-off; the pass goes on
  storeRefused,  // the item's rows could not be written (a full disk, a missing vector
                 // extension): the row stays pending, and the account's sources wait
  unauthorized,  // refused for the token (401); the row stays pending
  stop,          // the connector ends the source here (for instance content it cannot read)
};

enum class FetchLoopEnd {
  complete,    // no pending item is left but those waiting on their back-off, and none failed
               // in this pass
  incomplete,  // pending items are left after failures in this pass (a transient fault too)
  stopped,     // the pass had to stop, a fetch ended the source, or the store refuses writes
};

// The halves of an item's last step whose rows may go in with other items' in one
// transaction: `write` runs inside it, in a savepoint of its own (true when every row is in),
// and `settle` after it, with whether the write was kept, gives the item's outcome. An empty
// `write` counts as not kept. `ahead`, where given, writes the item's rows of another store
// (its vectors) before that transaction, with those of the other items in one transaction of
// their own: `write` runs only when they were kept, so that the item never stands written
// without them.
struct StagedWrite {
  std::function<bool()> write;
  std::function<FetchOutcome(bool kept)> settle;
  std::function<bool()> ahead;
};

// The last step of a fetched item, left to the loop: `finish` indexes and stores `text` and
// reports the item's outcome as a fetch would. `stage`, where given, is the same step split
// for a shared transaction (Source::writeTogether): the work before the rows are written.
struct DeferredItem {
  std::string text;
  std::function<FetchOutcome(const std::string& text)> finish;
  std::function<StagedWrite(const std::string& text)> stage;
};
using FetchedAhead = std::variant<FetchOutcome, DeferredItem>;

// Runs several writes in one transaction, each in a savepoint of its own (as
// SqlStore::writeGroup does): which were kept.
using WriteTogether = std::function<std::vector<bool>(std::span<const std::function<bool()>>)>;

// Finishes `items` in order: staged ones with their rows written together (when `together` is
// given), the others alone through `finish`. The staged items' `ahead` writes go in through
// `aheadTogether`, or each alone without it. Their outcomes, in order.
std::vector<FetchOutcome> finishItems(std::span<DeferredItem> items, const WriteTogether& together,
                                      const WriteTogether& aheadTogether = {});

class FetchLoop {
 public:
  static constexpr int kFailuresInARow = 3;
  static constexpr int kFailingPasses = 3;
  // An item's wait after its first fault of the moment, in passes of its source, doubled at
  // each later one; and the longest wait in seconds, whatever the passes.
  static constexpr std::uint64_t kFirstItemBackOffPasses = 1;
  static constexpr double kLongestItemBackOff = 86400;
  // The wait after the store refused a write, doubled while it goes on refusing; no source of
  // the provider fetches anything meanwhile.
  static constexpr double kFirstStoreBackOff = 60;
  static constexpr double kLongestStoreBackOff = 3600;

  // What the loop tells its provider about an account (`Source::account`), each once when it
  // begins and once when it ends: that items are waiting on their back-off (until the last is
  // through or gone), and that the store refuses writes (until an item goes through again).
  // Either may be empty.
  struct Reports {
    std::function<void(const std::string& account, bool waiting)> itemsWaiting;
    std::function<void(const std::string& account, bool refusing)> storeRefusing;
  };
  void setReports(Reports reports);
  // Items left to the finishing threads and not yet finished, at most: what a fetch may run
  // ahead of the index, and so the texts held in memory. Room for one group being prepared
  // while the one before it is stored.
  static constexpr std::size_t kItemsAhead = 32;
  // The most items whose texts are prepared (embedded) together: the pieces one decode of an
  // encoder model takes.
  static constexpr std::size_t kPreparedTogether = 16;

  struct Source {
    // Names the source ("Google:<account>:mail"), so that the counts of sources stay apart.
    std::string key;
    // The account the source belongs to, whose alerts the reports concern.
    std::string account;
    // The first pending item that is not in `tried`; absent when none is left.
    std::function<std::optional<std::string>(const std::unordered_set<std::string>& tried)>
        nextPending;
    std::function<FetchOutcome(const std::string& id)> fetch;
    // In place of `fetch`: a fetch that may leave the item's last step to the loop. The loop
    // waits for room when kItemsAhead items are left, and ends only once every item left to
    // it is finished.
    std::function<FetchedAhead(const std::string& id)> fetchAhead;
    // On the finishing thread, before it finishes the items left at that moment, with their
    // texts (to embed them in shared decodes); may be empty.
    std::function<void(std::span<const std::string_view> texts)> prepare;
    // Runs the staged writes of the items finished together: their rows go in one
    // transaction. Empty: every item is finished alone, through `finish`.
    WriteTogether writeTogether;
    // Runs the `ahead` writes of the items staged together in one transaction of their store
    // (the vectors). Empty: each alone.
    WriteTogether aheadTogether;
    // Marks the item unreadable (CrawlStatus::kUnreadable), so that no pass takes it again.
    std::function<void(const std::string& id)> markUnreadable;
    // Checked before each item (the pause, a new account); empty: never.
    std::function<bool()> shouldStop;
    // After a fetch that reported the item handled: true when its row is still pending. Such
    // an item counts as failed and ends the source, since the connector would take it again
    // for ever. Empty: never asked.
    std::function<bool(const std::string& id)> stillPending;
    // After each item handled (clearing permission alerts, say); may be empty.
    std::function<void(const std::string& id)> onFetched;
    // The items tried in this pass, when several runs of the loop make up one pass (a source
    // crawled twice); null: this run alone.
    std::unordered_set<std::string>* triedInPass = nullptr;
    // True for a later run of a pass already begun (a source crawled twice, a listing fetched
    // page by page with a run per page): it does not count as a pass of the source for the
    // items' back-offs.
    bool continuesPass = false;
  };

  // Runs on the calling thread; with `fetchAhead`, two more threads finish the items left to
  // the loop (one prepares, one stores), for the length of the run.
  FetchLoopEnd run(const Source& source);

  // Passes in a row in which the item failed (for tests and diagnostics).
  int failingPasses(const std::string& key, const std::string& id) const;
  // The passes of the source begun so far.
  std::uint64_t passesOf(const std::string& key) const;
  // The first pass of the source in which the item is tried again (sooner when a day has gone
  // by since its last fault); 0 when it is not waiting.
  std::uint64_t itemWaitsForPass(const std::string& key, const std::string& id) const;
  // True while items of the account wait on their back-off (reported as waiting): the alert of
  // their first fault stands, and the next fault of the moment needs none of its own.
  bool hasWaitingItems(const std::string& account) const;
  // Ends the waits of the source's items that a complete listing no longer holds, for a source
  // whose rows cannot say so through `stillPending` (its listing spans several runs of the loop,
  // or its items have no pending rows).
  void releaseUnlisted(const std::string& key, const std::string& account,
                       const std::unordered_set<std::string>& listed);

 private:
  struct Waiting {
    std::string account;
    int faults = 0;
    std::uint64_t fromPass = 0;  // the first pass of its source that asks it again
    double latest = 0;           // seconds since 1970 from which it is asked, whatever the pass
  };
  struct StoreWait {
    int refusals = 0;
    double until = 0;
    std::string account;  // told that the store refuses
  };
  void waitItem(const Source& source, const std::string& id);
  // Ends the item's wait; true when it was waiting.
  bool releaseItem(const std::string& key, const std::string& id);
  void reportWaiting(const std::string& account);
  void storeRefused(const Source& source);
  void storeWrote();

  // Counts one more failing pass; true when the item has now failed kFailingPasses times.
  bool countFailure(const std::string& key, const std::string& id);
  void forget(const std::string& key, const std::string& id);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, int> failingPasses_;
  std::map<std::pair<std::string, std::string>, Waiting> waiting_;  // (key, id)
  std::map<std::string, std::uint64_t> passes_;                     // by key
  StoreWait storeWait_;
  std::unordered_set<std::string> reportedWaiting_;  // accounts told "waiting"
  Reports reports_;
};

}  // namespace quillfern
