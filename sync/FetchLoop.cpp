#include "sync/FetchLoop.h"

#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace quillfern {

namespace {

using Finished = std::vector<std::pair<std::string, FetchOutcome>>;

// The finishing thread of one run: takes every item waiting at once, has their texts prepared
// together and finishes them in order. Items are never dropped: the run drains it before it
// ends, so every item left to it has its status written by its own `finish`.
class Finisher {
 public:
  explicit Finisher(const FetchLoop::Source& source)
      : source_(source), thread_([this] { work(); }) {}
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;
  ~Finisher() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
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
  void work() {
    for (;;) {
      std::deque<std::pair<std::string, DeferredItem>> batch;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        batch.swap(waiting_);
        inWork_ = batch.size();
      }
      if (source_.prepare) {
        std::vector<std::string_view> texts;
        texts.reserve(batch.size());
        for (const auto& [id, item] : batch) texts.push_back(item.text);
        source_.prepare(texts);
      }
      for (auto& [id, item] : batch) {
        const FetchOutcome outcome = item.finish ? item.finish(item.text) : FetchOutcome::fetched;
        item = {};  // the text goes as soon as it is stored
        std::lock_guard lock(mutex_);
        finished_.emplace_back(std::move(id), outcome);
        --inWork_;
        room_.notify_all();
      }
    }
  }

  const FetchLoop::Source& source_;
  std::mutex mutex_;
  std::condition_variable wake_;  // items wait, or the run ends
  std::condition_variable room_;  // an item was finished
  std::deque<std::pair<std::string, DeferredItem>> waiting_;
  std::size_t inWork_ = 0;
  Finished finished_;
  bool closing_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

FetchLoopEnd FetchLoop::run(const Source& source) {
  std::unordered_set<std::string> own;
  std::unordered_set<std::string>& tried = source.triedInPass ? *source.triedInPass : own;
  int inARow = 0;
  bool anyFailed = false;

  // The rule for one item's outcome; an end when the source ends with it.
  const auto settle = [&](const std::string& id,
                          FetchOutcome outcome) -> std::optional<FetchLoopEnd> {
    bool endSource = false;
    if (outcome == FetchOutcome::fetched && source.stillPending && source.stillPending(id)) {
      outcome = FetchOutcome::failed;
      endSource = true;
    }
    switch (outcome) {
      case FetchOutcome::fetched:
        inARow = 0;
        forget(source.key, id);
        if (source.onFetched) source.onFetched(id);
        return std::nullopt;
      case FetchOutcome::stop:
        return FetchLoopEnd::stopped;
      case FetchOutcome::transient:
        return FetchLoopEnd::incomplete;
      case FetchOutcome::failed:
        if (countFailure(source.key, id)) {
          if (source.markUnreadable) source.markUnreadable(id);
          forget(source.key, id);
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
    if (ended) return *ended;
    if (end == FetchLoopEnd::complete && anyFailed) return FetchLoopEnd::incomplete;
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
