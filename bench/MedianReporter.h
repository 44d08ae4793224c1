// Console reporter that also keeps each benchmark's median real time, so a benchmark program
// can print its ratios against the baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quillfern::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median") medians[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of `name`/`arg` run with 5 repetitions, in ms; 0 when it did not run.
  double median(const std::string& name, long arg) const {
    auto it = medians.find(name + "/" + std::to_string(arg) + "/repeats:5");
    return it == medians.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> medians;  // run name -> median real time, in ms
};

}  // namespace quillfern::bench
