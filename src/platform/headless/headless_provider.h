// A provider for hosts without a display. It has windows, input and a
// clipboard in name only: no windows to list, an empty clipboard, and every
// capture, focus, resize, input or clipboard write fails with
// kNoDisplayText. Its lock state is never locked and cannot unlock. It has
// no displays, no power controller and none of the optional parts.
#pragma once

#include <memory>
#include <string_view>

#include "platform/provider.h"

namespace corvane::platform {

inline constexpr std::string_view kNoDisplayText = "this host has no display";
inline constexpr std::string_view kHeadlessCannotUnlockText =
    "this headless host cannot unlock its screen";

std::shared_ptr<Provider> NewHeadlessProvider();

}  // namespace corvane::platform
