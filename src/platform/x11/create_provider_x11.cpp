#include <cstdlib>
#include <string>

#include "platform/provider.h"
#include "platform/x11/logind_x11.h"
#include "platform/x11/provider_x11.h"
#include "platform/x11/x_connection.h"
#include "util/log.h"

namespace corvane::platform {

// The X11 desktop of $DISPLAY when it opens, else a host without a display;
// the lock state goes through logind either way, and so do the power
// actions where logind finds this process's session.
Result<std::shared_ptr<Provider>> CreateProvider() {
  const char* env = std::getenv("DISPLAY");
  std::string display = env != nullptr ? env : "";
  std::string why = "DISPLAY is not set";
  if (!display.empty()) {
    auto probe = x11::XConnection::Open(display);
    if (probe) {
      util::Logf("[corvaned] platform: X11 on display {}", display);
      return x11::NewX11Provider(display, x11::NewSdBusLogind());
    }
    why = probe.error().text;
  }
  util::Logf("[corvaned] platform: headless ({})", why);
  return x11::NewLinuxHeadlessProvider(x11::NewSdBusLogind());
}

}  // namespace corvane::platform
