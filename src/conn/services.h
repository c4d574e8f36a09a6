// The host services that features receive through their makers. They
// outlive every connection.
#pragma once

#include <atomic>
#include <string_view>

#include "protocol/json_marks.h"
#include "protocol/records.h"

namespace corvane::auth {
class Store;
}
namespace corvane::platform {
class Provider;
}
namespace corvane::util {
class Clock;
}
namespace corvane::unlock {
class Unlocker;
}
namespace corvane::desktop {
class Desktop;
}
namespace corvane::pty {
class Manager;
}
namespace corvane::catalog {
class Registry;
}
namespace corvane::streams {
class SleepAssertion;
}

namespace corvane::conn {

class TaskPool;

// The description of the host. Both ask the provider, which may block: call
// them on the task pool.
class HostState {
 public:
  virtual ~HostState() = default;
  virtual protocol::HostInfo HostInfo() = 0;
  virtual protocol::StateSnapshot Snapshot() = 0;
};

// Sends one envelope without request_id to every admitted connection. Never
// waits on a connection: one whose control queue is full is closed. Any
// thread.
class Broadcaster {
 public:
  virtual ~Broadcaster() = default;
  virtual void broadcastEnvelope(std::string_view type, const protocol::RawJson& payload) = 0;
};

struct Services {
  auth::Store* store = nullptr;
  platform::Provider* provider = nullptr;
  TaskPool* pool = nullptr;
  const util::Clock* clock = nullptr;
  HostState* state = nullptr;
  Broadcaster* broadcast = nullptr;
  unlock::Unlocker* unlocker = nullptr;
  desktop::Desktop* desktop = nullptr;
  pty::Manager* terminals = nullptr;
  catalog::Registry* catalog = nullptr;
  streams::SleepAssertion* sleep = nullptr;
  // True while clipboard sharing is switched off; null: never off.
  const std::atomic<bool>* clipOff = nullptr;
};

}  // namespace corvane::conn
