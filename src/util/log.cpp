#include "util/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/os/os.h"

namespace corvane::util {

void LogLine(std::string_view msg) {
  static std::mutex mu;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  platform::os::LocalTime(t, tm);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, msg);
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvane::util
