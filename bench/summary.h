/* SPDX-License-Identifier: Apache-2.0 */
// The closing table: each of our paths against its anchor, with the ratio and
// the goal. A console reporter that also keeps, for every benchmark, the best
// CPU time per iteration over its repetitions; the best is the figure least
// disturbed by other work on the machine.
#ifndef ZVA_BENCH_SUMMARY_H
#define ZVA_BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zva_bench {

struct Comparison {
  std::string path_label;
  std::string path;   // benchmark name
  double path_items;  // the time is divided by this many items
  std::string anchor_label;
  std::string anchor;
  double anchor_items;
  double goal;  // met when path / anchor <= goal
  // What keeps the ratio above the goal where that is known and accepted,
  // printed beside NOT MET.
  std::string held_back = {};
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own console output does.
  SummaryReporter();
  void ReportRuns(const std::vector<Run> &runs) override;

  // Prints the table to standard output; returns the number of goals not met.
  int PrintTable(const std::vector<Comparison> &rows) const;

 private:
  // Seconds of CPU time per iteration, the best repetition of each benchmark.
  std::map<std::string, double> best_;
};

}  // namespace zva_bench

#endif  // ZVA_BENCH_SUMMARY_H
