// "list_state": answered in order with "state_snapshot" and the same
// request_id. The snapshot asks the provider, so it is built on the pool.
#pragma once

#include "conn/feature.h"

namespace corvane::features {

class ListState final : public conn::Feature {
 public:
  explicit ListState(const conn::FeatureContext& ctx);
};

}  // namespace corvane::features
