#include "platform/provider.h"
#include "platform/win/provider_win.h"
#include "util/log.h"

namespace corvane::platform {

// The desktop of the logged-in user's session this process runs in.
Result<std::shared_ptr<Provider>> CreateProvider() {
  util::Logf("[corvaned] platform: Windows");
  return win::NewWinProvider();
}

}  // namespace corvane::platform
