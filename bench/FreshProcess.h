// This benchmark run again as a process of its own, started afresh, for a figure that must
// not meet the benchmark's own memory: a forked child shares every page of it copy-on-write
// (each first write to one takes a fault) and starts from the heap its parent left, and the
// time of an FTS5 insert moved by a third with how that heap was left.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillfern::bench {

// Runs this program again with `value` in the environment variable `variable` and returns the
// number it prints on its standard output; none when it fails or prints none.
inline std::optional<double> numberFromFreshProcess(const char* variable,
                                                    const std::string& value) {
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    setenv(variable, value.c_str(), 1);
    execl("/proc/self/exe", "quillfern-bench-side", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(out.c_str(), &end);
  if (end == out.c_str()) return std::nullopt;
  return number;
}

// Each side's number and their ratio over rounds in which the two sides run one after the
// other, alternating which goes first: medians, and the rounds' lowest and highest ratio.
struct AlternatingRounds {
  double ours, fts, ratio, lowest, highest;
};

// `side(round, ours)` runs one side of a round; none when a round fails.
inline std::optional<AlternatingRounds> alternateRounds(
    int rounds, const std::function<std::optional<double>(int, bool)>& side) {
  std::vector<double> ours, fts, ratios;
  for (int r = 0; r < rounds; ++r) {
    const bool oursFirst = r % 2 == 0;
    const auto a = side(r, oursFirst);
    const auto b = side(r, !oursFirst);
    if (!a || !b) return std::nullopt;
    ours.push_back(oursFirst ? *a : *b);
    fts.push_back(oursFirst ? *b : *a);
    ratios.push_back(ours.back() / fts.back());
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
  };
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  return AlternatingRounds{median(ours), median(fts), median(ratios), *low, *high};
}

}  // namespace quillfern::bench
