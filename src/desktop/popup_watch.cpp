/*
 * Finds the process of the streamed window in the first listing and takes that process's windows
 * as already seen. Check then reports what later listings add to that set.
 */
#include "desktop/popup_watch.h"

namespace corvane::desktop {

PopupWatch::PopupWatch(std::uint32_t streamedWindowID,
                       const std::vector<protocol::WindowInfo>& windows)
    : streamed_(streamedWindowID) {
  if (streamedWindowID == 0 || streamedWindowID >= 0x80000000u) return;  // a display
  for (const auto& w : windows) {
    if (w.window_id == streamedWindowID) pid_ = w.pid > 0 ? w.pid : 0;
  }
  if (pid_ == 0) return;
  for (const auto& w : windows) {
    if (w.pid == pid_) seen_.insert(w.window_id);
  }
}

std::vector<protocol::WindowPopupNotice> PopupWatch::Check(
    const std::vector<protocol::WindowInfo>& windows) {
  std::vector<protocol::WindowPopupNotice> out;
  if (pid_ == 0) return out;
  for (const auto& w : windows) {
    // The insert both tests and remembers, so an id listed twice still gives one notice.
    if (w.pid != pid_ || !seen_.insert(w.window_id).second) continue;
    out.push_back({.parent_window_id = streamed_, .popup_window = w});
  }
  return out;
}

}  // namespace corvane::desktop
