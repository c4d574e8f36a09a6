// What the desktop message families of all connections share: the table of
// resized windows, the privacy curtain, the app icon cache, and the
// snapshots that follow their changes. The server makes one and hands it to
// the families through conn::Services::desktop.
//
// Any thread. Delayed work runs on the task pool; the pool must outlive the
// object's use (the server joins it before destroying either).
#pragma once

#include <chrono>
#include <cstdint>

#include "desktop/icon_cache.h"
#include "desktop/privacy.h"
#include "desktop/resized_windows.h"

namespace corvane::conn {
class Session;
class TaskPool;
class HostState;
class Broadcaster;
}  // namespace corvane::conn
namespace corvane::platform {
class Provider;
}

namespace corvane::desktop {

// How long the host waits before telling clients about a change, so that
// what they receive shows the change done.
struct Delays {
  std::chrono::milliseconds snapshotAfterResize{120};
  std::chrono::milliseconds snapshotAfterRestore{100};
  std::chrono::milliseconds textFocusAfterClick{80};
  std::chrono::milliseconds curtainOff{kCurtainOffDelay};
};

class Desktop {
 public:
  Desktop(platform::Provider* provider, conn::TaskPool& pool, conn::HostState* state,
          conn::Broadcaster* broadcast, Delays delays = {});

  ResizedWindows& resized() { return resized_; }
  Privacy& privacy() { return privacy_; }
  IconCache& icons() { return icons_; }
  const Delays& delays() const { return delays_; }

  // The token naming connection `s` in the tables above: the same for every
  // family of that connection, and another for every other connection.
  static std::uint64_t OwnerOf(const conn::Session& s);

  // Blocking: puts back the windows `owner` resized and, when there were
  // any, tells every client a moment later. Off the event loops.
  void RestoreOwnedBy(std::uint64_t owner);
  // The same without waiting: on the pool. For a connection's close.
  void RestoreOwnedByLater(std::uint64_t owner);
  // Blocking: RestoreWindows, then the broadcast when anything was handled.
  int RestoreWindows(std::uint32_t windowID);
  // Sends every client a fresh "state_snapshot" after `delay`.
  void BroadcastSnapshotAfter(std::chrono::milliseconds delay);
  // Runs `fn` on the pool after `delay`.
  void After(std::chrono::milliseconds delay, std::function<void()> fn);

 private:
  platform::Provider* provider_;
  conn::TaskPool& pool_;
  conn::HostState* state_;
  conn::Broadcaster* broadcast_;
  Delays delays_;
  ResizedWindows resized_;
  Privacy privacy_;
  IconCache icons_;
};

}  // namespace corvane::desktop
