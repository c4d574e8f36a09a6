// A message family of one admitted connection: it registers its handlers in
// the connection's router, owns its per-connection state and closes it.
//
// Features are made when a connection is admitted, in the order of the
// feature list, and each gets the services it uses through its maker. The
// connection's teardown calls close() on every feature once, from any
// thread, after the connection stopped taking envelopes; the objects are
// destroyed when the last task holding the session's keepAlive() has ended.
#pragma once

#include <memory>

#include "conn/router.h"
#include "conn/services.h"
#include "conn/session.h"

namespace corvane::conn {

class Feature {
 public:
  virtual ~Feature() = default;
  // Stops the feature's tasks and releases what it holds; must not block
  // for long and must not send.
  virtual void close() {}
};

struct FeatureContext {
  Session& session;
  Router& router;
  const Services& services;
};

using FeatureMaker = std::unique_ptr<Feature> (*)(const FeatureContext&);

}  // namespace corvane::conn
