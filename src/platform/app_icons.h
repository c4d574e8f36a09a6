// Application icons for the app list of a client.
//
// Any thread; may read files and decode images, so call it off the I/O
// threads.
#pragma once

#include <string>

#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform {

class AppIconProvider {
 public:
  virtual ~AppIconProvider() = default;
  // PNG bytes of the icon of the application at `appPath`, `size` pixels square.
  virtual Result<protocol::Bytes> AppIcon(const std::string& appPath, int size) = 0;
};

}  // namespace corvane::platform
