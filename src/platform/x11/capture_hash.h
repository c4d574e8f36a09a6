// The pixel hash of the X11 capture: the host's portable one.
#pragma once

#include "platform/capture_hash.h"
#include "platform/x11/jpeg_encode.h"

namespace corvane::platform::x11 {

using platform::PixelHash;

}  // namespace corvane::platform::x11
