// The pop-up windows of a streamed window: the stream lists the windows
// every kPopupCheckInterval and announces each new window of the streamed
// window's process ("window_popup_notice", then a snapshot), so that a
// client can show a dialog the application opened.
//
// A display stream, a window not in the list and a window whose process is
// not known (pid 0: X11 windows without _NET_WM_PID) watch nothing. Windows
// that disappear stay remembered. Not thread-safe: one watch per stream,
// used by that stream's task.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "protocol/messages.h"

namespace corvane::desktop {

inline constexpr std::chrono::milliseconds kPopupCheckInterval{650};

class PopupWatch {
 public:
  // At the stream's start, with the windows listed then.
  PopupWatch(std::uint32_t streamedWindowID, const std::vector<protocol::WindowInfo>& windows);

  // The notices for windows of the process not seen before, in listing
  // order; they are remembered from now on.
  std::vector<protocol::WindowPopupNotice> Check(const std::vector<protocol::WindowInfo>& windows);

  std::int64_t pid() const { return pid_; }

 private:
  std::uint32_t streamed_;
  std::int64_t pid_ = 0;  // 0: nothing to watch
  std::set<std::uint32_t> seen_;
};

}  // namespace corvane::desktop
