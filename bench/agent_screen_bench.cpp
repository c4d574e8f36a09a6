// Agent status: the classification of an 8 KiB output tail (what the status
// watcher runs for every session every 2 s, and every snapshot for each
// session), beside the same steps done with std::regex (the anchor: the
// obvious way to strip the escape sequences, then the same substring
// searches).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <regex>
#include <string>

#include "anchor.h"
#include "pty/agent_screen.h"

namespace corvane::pty {
namespace {

using bench::AnchorName;

// What a busy agent leaves in its last 8 KiB: colours, cursor moves, line
// erases, spinner redraws after carriage returns, a title now and then.
std::string agentTail() {
  std::string out;
  const char* spinner[] = {"⠋", "⠙", "⠹", "⠸"};
  for (int i = 0; out.size() < 8192; ++i) {
    out += "\x1b[2K\r\x1b[38;5;174m" + std::string(spinner[i % 4]) +
           "\x1b[39m Reading src/module_" + std::to_string(i) + ".cpp\x1b[0m (" +
           std::to_string(i) + "s · esc to interrupt)\r\n";
    if (i % 7 == 0) out += "\x1b]0;" + std::string(spinner[i % 4]) + " claude\x07";
    if (i % 5 == 0) out += "\x1b[3A\x1b[1G│ " + std::string(60, 'x') + " │\x1b[3B";
  }
  return out.substr(out.size() - 8192);
}

void BM_Classify(benchmark::State& state, const std::string& tail) {
  for (auto _ : state) {
    AgentScreen s = ClassifyAgentScreen(tail);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tail.size()));
}

// The same reading with regular expressions: titles, commands removed,
// sequences to line breaks, split, the carriage-return rule, then the last
// lines searched.
void BM_ClassifyRegex(benchmark::State& state, const std::string& tail) {
  static const std::regex kTitle("\x1b\\][02];([^\x07\x1b]*)(?:\x07|\x1b\\\\)");
  static const std::regex kOsc("\x1b\\][^\x07\x1b]*(?:\x07|\x1b\\\\)");
  static const std::regex kCsi(
      "\x1b\\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]|\x1b[()][A-Za-z0-9]|\x1b[=>78]");
  for (auto _ : state) {
    std::string title;
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), kTitle);
         it != std::sregex_iterator(); ++it) {
      title = (*it)[1];
    }
    std::string text = std::regex_replace(tail, kOsc, "");
    text = std::regex_replace(text, kCsi, "\n");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? nl : nl - start);
      if (auto cr = line.rfind('\r', line.size() > 1 ? line.size() - 2 : 0);
          cr != std::string::npos) {
        line = line.substr(cr + 1);
      }
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      if (!line.empty()) lines.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    std::string joined;
    for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) {
      joined += lines[i] + "\n";
    }
    std::transform(joined.begin(), joined.end(), joined.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool working = joined.find("esc to interrupt") != std::string::npos;
    benchmark::DoNotOptimize(working);
    benchmark::DoNotOptimize(title);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tail.size()));
}

struct Registrar {
  Registrar() {
    static const std::string kTail = agentTail();
    const std::string name = "agent_screen_classify/8k_tail";
    benchmark::RegisterBenchmark(name.c_str(), [](benchmark::State& s) { BM_Classify(s, kTail); });
    benchmark::RegisterBenchmark(AnchorName(name, "std_regex").c_str(),
                                 [](benchmark::State& s) { BM_ClassifyRegex(s, kTail); });
  }
} registrar;

}  // namespace
}  // namespace corvane::pty
