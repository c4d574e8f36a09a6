// "focus_window", "resize_window" and "restore_windows": bringing a window
// to the front, fitting it to a client's screen and putting it back later.
//
// Every provider call runs on the task pool while the reader waits, so the
// requests of one connection keep their order (a focus before the input
// that follows it) without holding the event loop. A resize remembers the
// window's original size in the table all connections share (see
// resized_windows.h); closing the connection puts back the windows it
// resized last. Display ids (the top bit set) are never focused or resized.
#pragma once

#include <cstdint>

#include "conn/feature.h"
#include "protocol/messages.h"

namespace corvane::desktop {

inline constexpr std::uint32_t kFirstDisplayID = 0x80000000u;
// The text of "resize_failed" on a host that has no windows to arrange.
inline constexpr char kNoWindowsText[] = "this host has no windows to arrange";

class Arrangement final : public conn::Feature {
 public:
  explicit Arrangement(const conn::FeatureContext& ctx);
  void close() override;

 private:
  boost::asio::awaitable<void> focus(const conn::Request<protocol::FocusWindowRequest>& r);
  boost::asio::awaitable<void> resize(const conn::Request<protocol::ResizeWindowRequest>& r);
  boost::asio::awaitable<void> restore(const conn::Request<protocol::RestoreWindowsRequest>& r);
  boost::asio::awaitable<void> snapshotLater();

  conn::Session& s_;
  const conn::Services& svc_;
  std::uint64_t owner_ = 0;  // this connection in the shared tables (Desktop::OwnerOf)
};

}  // namespace corvane::desktop
