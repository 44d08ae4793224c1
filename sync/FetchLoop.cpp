#include "sync/FetchLoop.h"

namespace quillfern {

FetchLoopEnd FetchLoop::run(const Source& source) {
  std::unordered_set<std::string> own;
  std::unordered_set<std::string>& tried = source.triedInPass ? *source.triedInPass : own;
  int inARow = 0;
  bool anyFailed = false;
  for (;;) {
    if (source.shouldStop && source.shouldStop()) return FetchLoopEnd::stopped;
    auto next = source.nextPending ? source.nextPending(tried) : std::nullopt;
    if (!next) return anyFailed ? FetchLoopEnd::incomplete : FetchLoopEnd::complete;
    const std::string id = std::move(*next);
    // The connector's query may ignore `tried`; the loop still never takes an item twice.
    if (!tried.insert(id).second) return FetchLoopEnd::incomplete;

    FetchOutcome outcome = source.fetch(id);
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
        continue;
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
