#include "platform/headless/headless_provider.h"
#include "platform/provider.h"
#include "util/log.h"

namespace corvane::platform {

// Until the X11 provider's parts are composed here, the build answers as a
// host without a display.
Result<std::shared_ptr<Provider>> CreateProvider() {
  util::Logf("[corvaned] platform: headless (the X11 provider is not composed yet)");
  return NewHeadlessProvider();
}

}  // namespace corvane::platform
