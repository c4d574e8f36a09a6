// Pairs a benchmark with its anchor, measured in the same run. An anchor is
// registered under the name of the benchmark it anchors plus "/anchor:<what>";
// main prints every pair as a ratio after the usual table.
#pragma once

#include <string>

namespace corvane::bench {

inline std::string AnchorName(const std::string& measured, const std::string& what) {
  return measured + "/anchor:" + what;
}

}  // namespace corvane::bench
