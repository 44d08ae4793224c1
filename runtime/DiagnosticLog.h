// Local diagnostic lines: short texts that components compose where a decision is worth
// tracing ("maxCrawlAge changed. ..."). They are written nowhere unless a sink is installed,
// so the application stays quiet; a debug build or a test installs one to see them. Remote
// log events are a separate channel (Analytics).
#pragma once

#include <functional>
#include <string_view>

namespace quillfern {

using DiagnosticSink = std::function<void(std::string_view line)>;

// Hands `line` to the installed sink, if any. Safe from any thread; the sink runs on the
// caller's thread.
void diagnosticLine(std::string_view line);

// Installs `sink` (empty: none) and returns the previous one.
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

// Installs a sink for the life of the object and restores the previous one afterwards.
class ScopedDiagnosticSink {
 public:
  explicit ScopedDiagnosticSink(DiagnosticSink sink)
      : previous_(setDiagnosticSink(std::move(sink))) {}
  ~ScopedDiagnosticSink() { setDiagnosticSink(std::move(previous_)); }
  ScopedDiagnosticSink(const ScopedDiagnosticSink&) = delete;
  ScopedDiagnosticSink& operator=(const ScopedDiagnosticSink&) = delete;

 private:
  DiagnosticSink previous_;
};

}  // namespace quillfern
