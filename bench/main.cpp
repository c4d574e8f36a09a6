// Runs every registered benchmark, then prints each measured benchmark beside
// its anchor (see anchor.h) as a speed ratio: absolute times move with the
// load of the machine, ratios much less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      secondsPerIter_[r.benchmark_name()] =
          r.real_accumulated_time / static_cast<double>(r.iterations);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const auto& [name, t] : secondsPerIter_) {
      auto pos = name.find("/anchor:");
      if (pos == std::string::npos) continue;
      auto measured = secondsPerIter_.find(name.substr(0, pos));
      if (measured == secondsPerIter_.end()) continue;
      if (!header) {
        std::printf("\n%-48s %-28s %s\n", "benchmark", "anchor", "speed vs anchor");
        header = true;
      }
      std::printf("%-48s %-28s %.2fx\n", measured->first.c_str(), name.substr(pos + 8).c_str(),
                  t / measured->second);
    }
  }

 private:
  std::map<std::string, double> secondsPerIter_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
