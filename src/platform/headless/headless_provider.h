// A provider for hosts without a display: no windows, no displays, an empty
// clipboard, never locked, no power actions; every capture or input
// operation fails with a clear text.
#pragma once

#include <memory>

#include "platform/provider.h"

namespace corvane::platform {

std::shared_ptr<Provider> NewHeadlessProvider();

}  // namespace corvane::platform
