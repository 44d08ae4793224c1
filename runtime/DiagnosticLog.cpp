#include "runtime/DiagnosticLog.h"

#include <memory>
#include <mutex>
#include <utility>

namespace quillfern {
namespace {

std::mutex gMutex;
// Shared, so a line being written keeps its sink alive while another thread replaces it.
std::shared_ptr<const DiagnosticSink> gSink;

}  // namespace

void diagnosticLine(std::string_view line) {
  std::shared_ptr<const DiagnosticSink> sink;
  {
    std::lock_guard lock(gMutex);
    sink = gSink;
  }
  if (sink && *sink) (*sink)(line);
}

DiagnosticSink setDiagnosticSink(DiagnosticSink sink) {
  auto next = sink ? std::make_shared<const DiagnosticSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(gMutex);
  auto previous = std::exchange(gSink, std::move(next));
  return previous ? *previous : DiagnosticSink();
}

}  // namespace quillfern
