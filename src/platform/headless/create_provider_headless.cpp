#include "platform/headless/headless_provider.h"
#include "platform/provider.h"

namespace corvane::platform {

// A build for hosts that never have a desktop.
Result<std::shared_ptr<Provider>> CreateProvider() { return NewHeadlessProvider(); }

}  // namespace corvane::platform
