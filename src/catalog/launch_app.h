// "launch_app": starts a preset's desktop application with an optional
// workspace folder and arguments. On failure the answer is "error"
// "launch_failed" with the request's request_id; on success there is no
// answer, but 900 ms later this connection gets a "state_snapshot" (no
// request_id) so that the new windows show up.
//
// A preset whose desktop application is not installed but whose
// command-line tool is (the coding agents that only have a CLI, and the
// shell) opens a terminal session running the tool instead, in the
// workspace folder; the snapshot then lists the new session.
//
// Only a resolved program of a known preset is started, with the request's
// strings as its arguments, never through a shell. The start runs on the
// pool, in the order the requests came.
#pragma once

#include <chrono>

#include "conn/feature.h"
#include "protocol/messages.h"

namespace corvane::catalog {

inline constexpr auto kLaunchSnapshotDelay = std::chrono::milliseconds(900);

class LaunchAppFeature final : public conn::Feature {
 public:
  explicit LaunchAppFeature(const conn::FeatureContext& ctx);
  // `snapshotDelay` replaces the 900 ms (tests).
  LaunchAppFeature(const conn::FeatureContext& ctx, std::chrono::milliseconds snapshotDelay);

 private:
  boost::asio::awaitable<void> run(const conn::Request<protocol::LaunchAppRequest>& r);

  conn::Session& s_;
  const conn::Services& svc_;
  const std::chrono::milliseconds snapshotDelay_;
};

// What LaunchAppFeature does for one request, on the caller's thread (it
// starts processes: call it off the event loops).
Result<> launchApp(const conn::Services& svc, const protocol::LaunchAppRequest& req);

}  // namespace corvane::catalog
