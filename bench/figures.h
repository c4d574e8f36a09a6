// Figures that are not times per iteration (rates, CPU, memory), each
// beside an anchor measured in the same run. Benchmarks record them as they
// go; main prints them as one table after the usual output.
#pragma once

#include <string>

namespace corvane::bench {

struct Figure {
  std::string name;         // what was measured, e.g. "sealed ping, 10 clients"
  double value = 0;         // the measured figure, in `unit`
  std::string unit;         // "rt/s", "KiB/conn", ...
  std::string anchorLabel;  // what it is compared with
  double anchor = 0;        // the anchor's figure in the same unit; 0: no ratio
  std::string goal;         // e.g. ">= 2x", "<= 64 KiB/conn"
  std::string note;         // anything the reader should know (caps, failures)
};

// Keeps `f` for the final table, replacing an earlier figure of that name
// (a benchmark run again keeps its last figure). An `f` without an anchor
// label keeps the anchor recorded for that name before. Thread-safe.
void RecordFigure(Figure f);
// Sets the anchor of figure `name`, for anchors measured by a benchmark of
// their own (before or after the figure itself).
void RecordAnchor(const std::string& name, const std::string& label, double value);

// Prints every recorded figure with value / anchor as a ratio.
void PrintFigures();

}  // namespace corvane::bench
