// What every input injector reads the same way: the client's key codes and
// the wheel's notches.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::platform {

// Client wheel units per notch.
inline constexpr double kScrollNotchUnits = 40;

// The key name of a client key code (the Mac's virtual key codes: 36
// "return"); empty when the code is not in the table.
std::string_view KeyNameForCode(std::uint16_t code);

// The wheel's carry of one axis: `delta` in the client's units (not a
// number counts as 0), answers the notches to send now (positive: up or
// left) and keeps the rest in `carry`. Every 40 units make a notch; a delta
// of at least 10 with nothing carried makes one at once. At most
// 2^31 / 120 notches either way, so that a notch count times the system's
// 120 wheel units still fits 32 bits.
int ScrollNotches(double delta, double& carry);

}  // namespace corvane::platform
