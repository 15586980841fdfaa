// SPDX-License-Identifier: Apache-2.0
#include "summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zva_bench {

namespace {

// The benchmark's own name, without the suffixes the library adds for
// settings made in code.
std::string BaseName(const std::string &name) {
  // Arguments stay in the name and only the settings go: "Decode/1000/min_time:2.000/repeats:5"
  // becomes "Decode/1000", the form a Comparison has to use.
  for (const char *suffix : {"/min_time:", "/repeats:", "/iterations:", "/real_time"}) {
    std::string::size_type at = name.find(suffix);
    if (at != std::string::npos) return name.substr(0, at);
  }
  return name;
}

// A time in seconds with a unit that keeps three or four digits.
std::string FormatTime(double seconds) {
  struct Unit {
    double scale;
    const char *name;
  };
  // Largest unit first, so the first scale not above the time wins: 0.0025 s skips "s" and prints
  // as "2.5 ms". Times under 1 ns match none and keep the ns default.
  static const Unit kUnits[] = {{1.0, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"}};
  const Unit *unit = &kUnits[3];
  for (const Unit &u : kUnits) {
    if (seconds >= u.scale) {
      unit = &u;
      break;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.4g %s", seconds / unit->scale, unit->name);
  return text;
}

}  // namespace

SummaryReporter::SummaryReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void SummaryReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    // Iterations, or the median when only aggregates are reported.
    const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
    // A benchmark whose runs are all skipped here gets no entry in best_, which PrintTable shows
    // as "not run". The zero check also guards the division below.
    if (!usable || run.error_occurred || run.iterations == 0) continue;
    const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
    const std::string name = BaseName(run.run_name.str());  // no aggregate suffix
    // Looked up first because best_[name] would insert 0.0, which no later time could beat.
    auto found = best_.find(name);
    if (found == best_.end()) {
      best_.emplace(name, seconds);
    } else {
      found->second = std::min(found->second, seconds);
    }
  }
}

int SummaryReporter::PrintTable(const std::vector<Comparison> &rows) const {
  // The starting widths are the lengths of the headings "our path" and "anchor".
  size_t path_width = 8, anchor_width = 6;
  for (const Comparison &row : rows) {
    path_width = std::max(path_width, row.path_label.size());
    anchor_width = std::max(anchor_width, row.anchor_label.size());
  }
  const int pw = static_cast<int>(path_width), aw = static_cast<int>(anchor_width);
  std::printf(
      "\nOur paths against their anchors (best CPU time per call over the repetitions)\n\n");
  std::printf("%-*s  %-*s  %11s  %11s  %7s  %7s  %s\n", pw, "our path", aw, "anchor", "ours",
              "anchor", "ratio", "goal", "result");
  // 61 is 48 for the fixed columns and gaps plus 13 for the result; a longer held_back text runs
  // past the rule.
  std::printf("%s\n", std::string(path_width + anchor_width + 61, '-').c_str());
  int not_met = 0;
  for (const Comparison &row : rows) {
    auto path = best_.find(row.path), anchor = best_.find(row.anchor);
    char goal[16];
    std::snprintf(goal, sizeof goal, "<=%.2f", row.goal);
    // A row lacking either side counts as not met, so a filtered-out or misspelled benchmark
    // cannot pass unnoticed.
    if (path == best_.end() || anchor == best_.end()) {
      std::printf("%-*s  %-*s  %11s  %11s  %7s  %7s  %s\n", pw, row.path_label.c_str(), aw,
                  row.anchor_label.c_str(), "-", "-", "-", goal, "not run");
      ++not_met;
      continue;
    }
    // Per item, so batches of different sizes compare: 2 ms for 100 items against 30 us for one is
    // 20 us to 30 us, ratio 0.667. Item counts must not be zero.
    const double ours = path->second / row.path_items;
    const double theirs = anchor->second / row.anchor_items;
    const double ratio = ours / theirs;
    // The unrounded ratio decides: 1.0004 prints as 1.000 yet misses a goal of 1.00.
    const bool met = ratio <= row.goal;
    if (!met) ++not_met;
    // held_back only explains a miss; the row still counts in the returned number.
    const std::string result = met                     ? "met"
                               : row.held_back.empty() ? "NOT MET"
                                                       : "NOT MET: " + row.held_back;
    std::printf("%-*s  %-*s  %11s  %11s  %7.3f  %7s  %s\n", pw, row.path_label.c_str(), aw,
                row.anchor_label.c_str(), FormatTime(ours).c_str(), FormatTime(theirs).c_str(),
                ratio, goal, result.c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
  return not_met;
}

}  // namespace zva_bench
