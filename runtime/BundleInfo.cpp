/*
 * Keeps one process-wide map behind a mutex; lookups return copies, so no reference outlives the
 * lock.
 */
#include "runtime/BundleInfo.h"

#include <mutex>

namespace quillfern {
namespace {

std::mutex& infoMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never freed, so the map is still there during static destruction. Callers must hold infoMutex().
std::map<std::string, std::string, std::less<>>& info() {
  static auto* values = new std::map<std::string, std::string, std::less<>>();
  return *values;
}

}  // namespace

void setBundleInfo(std::map<std::string, std::string> values) {
  std::lock_guard lock(infoMutex());
  info() = {values.begin(), values.end()};
}

std::optional<std::string> bundleInfoValue(std::string_view key) {
  std::lock_guard lock(infoMutex());
  const auto it = info().find(key);
  if (it == info().end()) return std::nullopt;
  return it->second;
}

}  // namespace quillfern
