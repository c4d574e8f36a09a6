// Runs every registered benchmark, then prints each measured benchmark beside
// its anchor (see anchor.h) as a speed ratio, and the figures that are not
// times (figures.h) beside theirs: absolute figures move with the load of the
// machine, ratios much less. Run as "--serve-ws-echo=THREADS" the binary is
// instead the echo server that anchors the host's load benchmarks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "figures.h"
#include "host_process.h"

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
        std::printf("\n%-48s %-32s %s\n", "benchmark", "anchor", "speed vs anchor");
        header = true;
      }
      // Run settings (iterations:1/manual_time) say how, not what.
      std::string what = name.substr(pos + 8);
      what = what.substr(0, what.find("/iterations:"));
      std::printf("%-48s %-32s %.2fx\n", measured->first.c_str(), what.c_str(),
                  t / measured->second);
    }
    corvane::bench::PrintFigures();
  }

 private:
  std::map<std::string, double> secondsPerIter_;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kServeEcho = "--serve-ws-echo=";
  if (argc == 2 && std::strncmp(argv[1], kServeEcho, std::strlen(kServeEcho)) == 0) {
    return corvane::bench::ServeWsEcho(std::atoi(argv[1] + std::strlen(kServeEcho)));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
