#include "figures.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace corvane::bench {
namespace {

std::mutex mu;
std::vector<Figure>& figures() {
  static std::vector<Figure> all;
  return all;
}

std::string number(double v) {
  char buf[64];
  if (v != 0 && (v >= 1e6 || v < 0.01)) {
    std::snprintf(buf, sizeof buf, "%.3g", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f", v);
  }
  return buf;
}

}  // namespace

void RecordFigure(Figure f) {
  std::lock_guard lock(mu);
  for (auto& old : figures()) {
    if (old.name == f.name) {
      if (f.anchorLabel.empty()) {
        f.anchorLabel = old.anchorLabel;
        f.anchor = old.anchor;
      }
      old = std::move(f);
      return;
    }
  }
  figures().push_back(std::move(f));
}

void RecordAnchor(const std::string& name, const std::string& label, double value) {
  std::lock_guard lock(mu);
  for (auto& f : figures()) {
    if (f.name == name) {
      f.anchorLabel = label;
      f.anchor = value;
      return;
    }
  }
  figures().push_back({.name = name, .anchorLabel = label, .anchor = value});
}

void PrintFigures() {
  std::lock_guard lock(mu);
  if (figures().empty()) return;
  std::printf("\n%-40s %10s %-12s %-30s %12s %8s  %s\n", "figure", "value", "unit", "anchor",
              "anchor value", "ratio", "goal");
  for (const auto& f : figures()) {
    const std::string ratio = f.anchor != 0 ? number(f.value / f.anchor) + "x" : "-";
    std::printf("%-40s %10s %-12s %-30s %12s %8s  %s\n", f.name.c_str(), number(f.value).c_str(),
                f.unit.c_str(), f.anchorLabel.c_str(),
                f.anchorLabel.empty() ? "" : number(f.anchor).c_str(), ratio.c_str(),
                f.goal.c_str());
    if (!f.note.empty()) std::printf("    %s\n", f.note.c_str());
  }
}

}  // namespace corvane::bench
