#include "sync/FetchLoop.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/Clock.h"

namespace quillfern {

namespace {

using Finished = std::vector<std::pair<std::string, FetchOutcome>>;

using Batch = std::deque<std::pair<std::string, DeferredItem>>;

// The finishing threads of one run, a stage each: one takes the items waiting (at most
// kPreparedTogether) and has their texts prepared together, the other finishes the prepared
// items in order. The model embeds the next items while the last ones are stored. Items are
// never dropped: the run drains both before it ends, so every item left to them has its status
// written by its own step.
class Finisher {
 public:
  explicit Finisher(const FetchLoop::Source& source)
      : source_(source), preparing_([this] { prepareWork(); }), storing_([this] { storeWork(); }) {}
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;
  ~Finisher() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    preparing_.join();
    {
      std::lock_guard lock(mutex_);
      prepareDone_ = true;
    }
    prepared_.notify_all();
    storing_.join();
  }

  // Waits while kItemsAhead items are left and not finished.
  void post(std::string id, DeferredItem item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return waiting_.size() + inWork_ < FetchLoop::kItemsAhead; });
    waiting_.emplace_back(std::move(id), std::move(item));
    wake_.notify_one();
  }

  // The outcomes of the items finished since the last call, in order.
  Finished takeFinished() {
    std::lock_guard lock(mutex_);
    return std::exchange(finished_, {});
  }

  // Waits until every item left is finished; their outcomes, in order.
  Finished drain() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return waiting_.empty() && inWork_ == 0; });
    return std::exchange(finished_, {});
  }

 private:
  void prepareWork() {
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        const std::size_t n = std::min(waiting_.size(), FetchLoop::kPreparedTogether);
        for (std::size_t i = 0; i < n; ++i) {
          batch.push_back(std::move(waiting_.front()));
          waiting_.pop_front();
        }
        inWork_ += n;
      }
      if (source_.prepare) {
        std::vector<std::string_view> texts;
        texts.reserve(batch.size());
        for (const auto& [id, item] : batch) texts.push_back(item.text);
        source_.prepare(texts);
      }
      {
        std::lock_guard lock(mutex_);
        toStore_.push_back(std::move(batch));
      }
      prepared_.notify_one();
    }
  }

  void storeWork() {
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(mutex_);
        prepared_.wait(lock, [&] { return prepareDone_ || !toStore_.empty(); });
        if (toStore_.empty()) return;
        batch = std::move(toStore_.front());
        toStore_.pop_front();
      }
      if (source_.writeTogether) {
        finishTogether(batch);
        continue;
      }
      for (auto& [id, item] : batch) {
        const FetchOutcome outcome = item.finish ? item.finish(item.text) : FetchOutcome::fetched;
        item = {};  // the text goes as soon as it is stored
        publish(std::move(id), outcome);
      }
    }
  }

  void finishTogether(Batch& batch) {
    std::vector<DeferredItem> items;
    items.reserve(batch.size());
    for (auto& [id, item] : batch) items.push_back(std::move(item));
    const auto outcomes = finishItems(items, source_.writeTogether, source_.aheadTogether);
    for (std::size_t i = 0; i < batch.size(); ++i) publish(std::move(batch[i].first), outcomes[i]);
  }

  void publish(std::string id, FetchOutcome outcome) {
    std::lock_guard lock(mutex_);
    finished_.emplace_back(std::move(id), outcome);
    --inWork_;
    room_.notify_all();
  }

  const FetchLoop::Source& source_;
  std::mutex mutex_;
  std::condition_variable wake_;      // items wait, or the run ends
  std::condition_variable prepared_;  // a batch is prepared, or preparing has ended
  std::condition_variable room_;      // an item was finished
  Batch waiting_;
  std::deque<Batch> toStore_;
  std::size_t inWork_ = 0;  // taken for preparing and not yet finished
  Finished finished_;
  bool closing_ = false;
  bool prepareDone_ = false;
  std::thread preparing_;  // last: they start once the members above exist
  std::thread storing_;
};

}  // namespace

std::vector<FetchOutcome> finishItems(std::span<DeferredItem> items, const WriteTogether& together,
                                      const WriteTogether& aheadTogether) {
  std::vector<FetchOutcome> outcomes(items.size(), FetchOutcome::fetched);
  std::vector<StagedWrite> staged(items.size());
  std::size_t settled = 0;
  // The writes of the staged items from `settled` to `end` that have one: their `ahead` halves
  // first, then the `write` halves of those whose `ahead` was kept, together.
  const auto writeStaged = [&](std::size_t end) {
    std::vector<std::function<bool()>> aheads;
    for (std::size_t i = settled; i < end; ++i)
      if (staged[i].write && staged[i].ahead) aheads.push_back(staged[i].ahead);
    std::vector<bool> aheadKept;
    if (aheadTogether && !aheads.empty()) {
      aheadKept = aheadTogether(aheads);
    } else {
      for (const auto& ahead : aheads) aheadKept.push_back(ahead());
    }
    std::vector<std::function<bool()>> writes;
    std::vector<std::size_t> writer;  // the items of `writes`
    for (std::size_t i = settled, a = 0; i < end; ++i) {
      if (!staged[i].write) continue;
      if (staged[i].ahead && !(a < aheadKept.size() && aheadKept[a++])) continue;
      writes.push_back(staged[i].write);
      writer.push_back(i);
    }
    std::vector<bool> written(end - settled, false);
    const auto kept = writes.empty() ? std::vector<bool>() : together(writes);
    for (std::size_t w = 0; w < writer.size() && w < kept.size(); ++w)
      written[writer[w] - settled] = kept[w];
    return written;
  };
  // Settles the items staged since the last call, after writing them together.
  const auto settleStaged = [&](std::size_t end) {
    const std::size_t first = settled;
    const auto written = writeStaged(end);
    for (; settled < end; ++settled) {
      if (staged[settled].settle)
        outcomes[settled] = staged[settled].settle(written[settled - first]);
      staged[settled] = {};
    }
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& item = items[i];
    if (together && item.stage) {
      staged[i] = item.stage(item.text);
    } else {
      // An item that cannot be staged comes after those before it.
      settleStaged(i);
      if (item.finish) outcomes[i] = item.finish(item.text);
      settled = i + 1;
    }
    item = {};  // the text goes as soon as it is no longer needed
  }
  settleStaged(items.size());
  return outcomes;
}

FetchLoopEnd FetchLoop::run(const Source& source) {
  const double now = currentClock()->now();
  {
    std::lock_guard lock(mutex_);
    if (now < storeWait_.until) return FetchLoopEnd::stopped;
  }
  std::unordered_set<std::string> own;
  std::unordered_set<std::string>& tried = source.triedInPass ? *source.triedInPass : own;
  // Items still waiting on their back-off are not this pass's; those whose wait is over are
  // asked again.
  std::vector<std::string> waitingHere;
  std::unordered_set<std::string> askedAgain;
  {
    std::lock_guard lock(mutex_);
    auto& pass = passes_[source.key];
    if (!source.continuesPass) ++pass;
    for (const auto& [at, waiting] : waiting_) {
      if (at.first != source.key) continue;
      waitingHere.push_back(at.second);
      if (pass < waiting.fromPass && now < waiting.latest) {
        tried.insert(at.second);
      } else {
        askedAgain.insert(at.second);
      }
    }
  }
  int inARow = 0;
  int faultsInARow = 0;  // faults of the moment of items not waiting before, one after the other
  bool anyFailed = false;

  // The rule for one item's outcome; an end when the source ends with it.
  const auto settle = [&](const std::string& id,
                          FetchOutcome outcome) -> std::optional<FetchLoopEnd> {
    bool endSource = false;
    if (outcome == FetchOutcome::fetched && source.stillPending && source.stillPending(id)) {
      outcome = FetchOutcome::failed;
      endSource = true;
    }
    const bool waitedBefore = askedAgain.contains(id);
    if (outcome != FetchOutcome::itemFault) faultsInARow = 0;
    switch (outcome) {
      case FetchOutcome::fetched:
        inARow = 0;
        forget(source.key, id);
        storeWrote();
        if (releaseItem(source.key, id)) reportWaiting(source.account);
        if (source.onFetched) source.onFetched(id);
        return std::nullopt;
      case FetchOutcome::stop:
        return FetchLoopEnd::stopped;
      case FetchOutcome::transient:
        return FetchLoopEnd::incomplete;
      case FetchOutcome::storeRefused:
        storeRefused(source);
        return FetchLoopEnd::stopped;
      case FetchOutcome::itemFault:
        waitItem(source, id);
        // Faults of the moment on several items in a row are the service's, not theirs; an
        // item that failed so before only repeats its own, and never holds up the rest.
        if (!waitedBefore && ++faultsInARow >= kFailuresInARow) return FetchLoopEnd::incomplete;
        return std::nullopt;
      case FetchOutcome::failed:
        if (countFailure(source.key, id)) {
          if (source.markUnreadable) source.markUnreadable(id);
          forget(source.key, id);
          // Given up, it waits for nothing: the alert goes with the last item waiting.
          if (releaseItem(source.key, id)) reportWaiting(source.account);
        }
        break;
      case FetchOutcome::unauthorized:
        break;
    }
    anyFailed = true;
    if (endSource || ++inARow >= kFailuresInARow) return FetchLoopEnd::incomplete;
    return std::nullopt;
  };

  std::optional<Finisher> finisher;
  if (source.fetchAhead) finisher.emplace(source);
  // The first end among the outcomes, in the order of the items.
  std::optional<FetchLoopEnd> ended;
  const auto settleAll = [&](Finished finished) {
    for (const auto& [id, outcome] : finished) {
      const auto end = settle(id, outcome);
      if (end && !ended) ended = end;
    }
  };
  // Items left to the finisher were fetched before the one that ends the run, so their ends
  // come first.
  const auto endWith = [&](FetchLoopEnd end) {
    if (finisher) settleAll(finisher->drain());
    if (ended) end = *ended;
    if (end == FetchLoopEnd::complete && anyFailed) end = FetchLoopEnd::incomplete;
    // The waits of items that are no longer pending (gone from the service, or handled
    // another way) end with them.
    if (end == FetchLoopEnd::complete && source.stillPending) {
      bool released = false;
      for (const auto& id : waitingHere)
        if (!source.stillPending(id)) released = releaseItem(source.key, id) || released;
      if (released) reportWaiting(source.account);
    }
    return end;
  };

  for (;;) {
    if (finisher) settleAll(finisher->takeFinished());
    if (ended) return endWith(*ended);
    if (source.shouldStop && source.shouldStop()) return endWith(FetchLoopEnd::stopped);
    auto next = source.nextPending ? source.nextPending(tried) : std::nullopt;
    if (!next) return endWith(anyFailed ? FetchLoopEnd::incomplete : FetchLoopEnd::complete);
    const std::string id = std::move(*next);
    // The connector's query may ignore `tried`; the loop still never takes an item twice.
    if (!tried.insert(id).second) return endWith(FetchLoopEnd::incomplete);

    FetchOutcome outcome = FetchOutcome::stop;
    if (source.fetchAhead) {
      auto fetched = source.fetchAhead(id);
      if (auto* deferred = std::get_if<DeferredItem>(&fetched)) {
        finisher->post(id, std::move(*deferred));
        continue;
      }
      outcome = std::get<FetchOutcome>(fetched);
    } else if (source.fetch) {
      outcome = source.fetch(id);
    }
    if (const auto end = settle(id, outcome)) return endWith(*end);
  }
}

void FetchLoop::setReports(Reports reports) {
  std::lock_guard lock(mutex_);
  reports_ = std::move(reports);
}

std::uint64_t FetchLoop::passesOf(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = passes_.find(key);
  return it == passes_.end() ? 0 : it->second;
}

std::uint64_t FetchLoop::itemWaitsForPass(const std::string& key, const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find({key, id});
  return it == waiting_.end() ? 0 : it->second.fromPass;
}

bool FetchLoop::hasWaitingItems(const std::string& account) const {
  std::lock_guard lock(mutex_);
  return reportedWaiting_.contains(account);
}

void FetchLoop::waitItem(const Source& source, const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    auto& waiting = waiting_[{source.key, id}];
    waiting.account = source.account;
    // Passes, not seconds: a source asked every half hour and one asked every five minutes
    // both ask a stubborn item in their passes 1, 2, 4, 8, ... after its first fault. Past 2^40
    // passes the day bounds the wait anyway.
    const std::uint64_t wait = kFirstItemBackOffPasses << std::min(waiting.faults, 40);
    ++waiting.faults;
    waiting.fromPass = passes_[source.key] + wait;
    waiting.latest = currentClock()->now() + kLongestItemBackOff;
  }
  reportWaiting(source.account);
}

bool FetchLoop::releaseItem(const std::string& key, const std::string& id) {
  std::lock_guard lock(mutex_);
  return waiting_.erase({key, id}) > 0;
}

void FetchLoop::releaseUnlisted(const std::string& key, const std::string& account,
                                const std::unordered_set<std::string>& listed) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [&](const auto& entry) {
      return entry.first.first == key && !listed.contains(entry.first.second);
    });
    std::erase_if(failingPasses_, [&](const auto& entry) {
      return entry.first.first == key && !listed.contains(entry.first.second);
    });
  }
  reportWaiting(account);
}

void FetchLoop::reportWaiting(const std::string& account) {
  std::function<void(const std::string&, bool)> report;
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    waiting = std::any_of(waiting_.begin(), waiting_.end(),
                          [&](const auto& entry) { return entry.second.account == account; });
    const bool told = reportedWaiting_.contains(account);
    if (waiting == told) return;
    if (waiting) {
      reportedWaiting_.insert(account);
    } else {
      reportedWaiting_.erase(account);
    }
    report = reports_.itemsWaiting;
  }
  if (report) report(account, waiting);
}

void FetchLoop::storeRefused(const Source& source) {
  std::function<void(const std::string&, bool)> report;
  {
    std::lock_guard lock(mutex_);
    const double now = currentClock()->now();
    // Items finished after the first refusal of a pass met the same store.
    if (now < storeWait_.until) return;
    storeWait_.until =
        now + std::min(kLongestStoreBackOff,
                       kFirstStoreBackOff * std::pow(2.0, std::min(storeWait_.refusals, 30)));
    if (storeWait_.refusals++ > 0) return;
    storeWait_.account = source.account;
    report = reports_.storeRefusing;
  }
  if (report) report(source.account, true);
}

void FetchLoop::storeWrote() {
  std::function<void(const std::string&, bool)> report;
  std::string account;
  {
    std::lock_guard lock(mutex_);
    if (storeWait_.refusals == 0) return;
    account = std::exchange(storeWait_, {}).account;
    report = reports_.storeRefusing;
  }
  if (report) report(account, false);
}

int FetchLoop::failingPasses(const std::string& key, const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = failingPasses_.find({key, id});
  return it == failingPasses_.end() ? 0 : it->second;
}

bool FetchLoop::countFailure(const std::string& key, const std::string& id) {
  std::lock_guard lock(mutex_);
  return ++failingPasses_[{key, id}] >= kFailingPasses;
}

void FetchLoop::forget(const std::string& key, const std::string& id) {
  std::lock_guard lock(mutex_);
  failingPasses_.erase({key, id});
}

}  // namespace quillfern
