/*
 * Judges the account against all others from one load of the registry's services.
 */
#include "sync/FirstPassTurn.h"

#include <algorithm>

namespace quillfern {

bool firstPassDone(const Service& service) {
  return service.isInitialCrawlFinished.value_or(false) || service.lastCrawlEndTime.has_value();
}

FirstPassTurn firstPassTurn(ServiceRegistry& registry, const std::string& accountID) {
  const auto services = registry.loadServices();
  FirstPassTurn turn;
  for (const auto& s : services)
    if (s.idText() == accountID) turn.service = s;
  turn.onFirstPass = turn.service && !firstPassDone(*turn.service);
  // The copy in turn.service keeps its old flag after this write; firstPassDone accepts the end
  // time regardless.
  if (turn.service && turn.service->lastCrawlEndTime &&
      !turn.service->isInitialCrawlFinished.value_or(false))
    registry.setInitialCrawlFinished(accountID, true, true);
  // Two accounts both on their first pass do not wait for each other; an absent service leaves
  // onFirstPass false, so it can wait.
  turn.waits = !turn.onFirstPass && std::any_of(services.begin(), services.end(),
                                                [](const Service& s) { return !firstPassDone(s); });
  return turn;
}

}  // namespace quillfern
