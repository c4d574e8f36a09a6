// One private Xvfb per window-manager mode for a whole test suite, started
// on first use. Each suite passes its own pair, so suites in one binary do
// not see each other's windows:
//
//   Xvfb& server(bool windowManager) {
//     static std::unique_ptr<Xvfb> servers[2];
//     return SuiteServer(servers, windowManager);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "x11/xvfb.h"

namespace corvane::testing {

inline Xvfb& SuiteServer(std::unique_ptr<Xvfb> (&servers)[2], bool windowManager) {
  auto& s = servers[windowManager ? 1 : 0];
  if (!s) {
    auto x = Xvfb::Start({.windowManager = windowManager, .screen = "1600x1200x24"});
    if (!x) {
      ADD_FAILURE() << x.error().text;
      std::abort();
    }
    s = std::move(*x);
  }
  return *s;
}

}  // namespace corvane::testing
