// What the Windows window tests share: the Windows headers, a window's id as
// the provider gives it, and a bounded wait for a condition.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace corvane::testwin {

inline std::uint32_t IdOf(HWND h) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h));
}

// Calls `probe` every 10 ms until it answers true or `patience` has passed
// (a guard against a hang, not a pace); answers the last result.
inline bool Eventually(const std::function<bool()>& probe,
                       std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (true) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace corvane::testwin
