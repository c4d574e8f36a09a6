// An injectable wall clock: policy code reads time only through a Clock, so
// tests set the time instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace corvane::util {

using SysTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  SysTime Now() const override { return std::chrono::system_clock::now(); }
  static const SystemClock& Instance() {
    static SystemClock c;
    return c;
  }
};

// A clock that moves only when told to; safe to read from several threads.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(SysTime start = SysTime(std::chrono::seconds(1'700'000'000)))
      : ns_(start.time_since_epoch().count()) {}
  SysTime Now() const override { return SysTime(SysTime::duration(ns_.load())); }
  void Set(SysTime t) { ns_ = t.time_since_epoch().count(); }
  template <class D>
  void Advance(D d) {
    ns_ += std::chrono::duration_cast<SysTime::duration>(d).count();
  }

 private:
  std::atomic<SysTime::rep> ns_;
};

inline std::int64_t UnixMicros(SysTime t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}
inline std::int64_t UnixMillis(SysTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
inline std::int64_t UnixSeconds(SysTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace corvane::util
