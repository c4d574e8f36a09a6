// The system's own service discovery (Bonjour and the like).
//
// Any thread. The withdraw function it answers may be called once, from any
// thread, and must be called before the provider is closed.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "util/error.h"

namespace corvane::platform {

class ServiceAdvertiser {
 public:
  virtual ~ServiceAdvertiser() = default;
  // Publishes the service; the returned function withdraws it.
  virtual Result<std::function<void()>> AdvertiseService(
      const std::string& name, const std::string& serviceType, int port,
      const std::map<std::string, std::string>& txt) = 0;
};

}  // namespace corvane::platform
