// "ping": answered with "pong", the same request_id and the payload as it came.
#pragma once

#include "conn/feature.h"

namespace corvane::features {

class Ping final : public conn::Feature {
 public:
  explicit Ping(const conn::FeatureContext& ctx);
};

}  // namespace corvane::features
