#include "platform/headless/headless_provider.h"
#include "platform/provider.h"

namespace corvane::platform {

// Until a desktop backend is built in, every host is served headless.
Result<std::shared_ptr<Provider>> CreateProvider() { return NewHeadlessProvider(); }

}  // namespace corvane::platform
