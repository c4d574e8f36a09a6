// Deterministic signers for chain tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "devicechain/builder.h"

namespace corvane::devicechain::testing {

inline Signer MakeSigner(std::uint8_t n) {
  std::array<std::uint8_t, 32> ed{}, pq{};
  ed.fill(n);
  pq.fill(static_cast<std::uint8_t>(n + 100));
  auto s = Signer::FromSeeds(ed, pq);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text);
  return std::move(*s);
}

// Unwraps a result inside a test; a failure stops the test.
template <class T>
T Must(Result<T> r) {
  if (!r) ADD_FAILURE() << r.error().text;
  return std::move(*r);
}

}  // namespace corvane::devicechain::testing
