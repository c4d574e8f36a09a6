/*
 * Remembers the size a window had before a client resized it and gives it back later. Record fills
 * the table ahead of a resize, and the restore methods take entries out under the lock and call
 * the platform after releasing it. Taking an entry removes it, so two concurrent restores cannot
 * both handle it. A second set of ids, which is not cleared, keeps known windows from being
 * mistaken for leftovers.
 */
#include "desktop/resized_windows.h"

#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "platform/provider.h"
#include "platform/window_mover.h"
#include "platform/window_source.h"

namespace corvane::desktop {

namespace {

bool near(double a, double b) { return std::fabs(a - b) <= kSizeSlack; }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool ownApp(const protocol::WindowInfo& w) {
  return equalFoldASCII(w.app_name, kOwnAppName) || w.bundle_id == kOwnBundleID;
}

}  // namespace

bool PhoneShaped(double width, double height) {
  return width >= 460 && width <= 540 && height >= 760 && height <= 880;
}

void ResizedWindows::Record(std::uint64_t owner, std::uint32_t windowID, double width,
                            double height) {
  if (windowID == 0 || width <= 0 || height <= 0) return;
  auto* ws = provider_ ? provider_->windows() : nullptr;
  if (!ws) return;
  std::optional<protocol::Rect> now;
  if (auto list = ws->ListWindows()) {
    for (const auto& w : *list) {
      if (w.window_id == windowID) {
        now = w.bounds;
        break;
      }
    }
  }
  // The listing above is done before locking, so a slow platform call does not hold up other users
  // of the table.
  std::lock_guard lock(mu_);
  if (auto it = saved_.find(windowID); it != saved_.end()) {
    // With 1200 x 800 saved, a request for 1195 x 804 is within the slack of 6 on both sides and
    // drops the entry; 1190 x 800 is 10 off and keeps it.
    if (near(width, it->second.Width) && near(height, it->second.Height)) {
      saved_.erase(it);  // back at its own size
    } else {
      // The saved size stays as it was: the window's present size is already a client's doing, so
      // just the owner changes.
      it->second.Owner = owner;
    }
    return;
  }
  SavedBounds b{.WindowID = windowID, .Owner = owner};
  if (now) b.X = now->x, b.Y = now->y, b.HasPos = true;
  // A window found at 500 x 800 is phone-shaped, so 1440 x 900 is saved instead; otherwise a
  // restore would bring back the phone's size. The place is still the real one.
  if (!now || now->width < 300 || now->height < 240 || PhoneShaped(now->width, now->height)) {
    b.Width = kFallbackWidth, b.Height = kFallbackHeight;
  } else {
    b.Width = now->width, b.Height = now->height;
  }
  // The request asks for the size that would be saved, so there is nothing to put back later.
  if (near(b.Width, width) && near(b.Height, height)) return;
  saved_[windowID] = b;
  everSaved_.insert(windowID);
}

// Called without mu_ held and with provider_ set; both callers check that first.
void ResizedWindows::restore(const SavedBounds& b) {
  auto* ws = provider_->windows();
  if (!ws) return;
  (void)ws->ResizeWindow(b.WindowID, b.Width, b.Height);
  // Without a seen position X and Y are just zeros, and moving there would throw the window into
  // the corner.
  if (auto* mover = provider_->windowMover(); mover && b.HasPos) {
    (void)mover->MoveWindow(b.WindowID, b.X, b.Y);
  }
}

int ResizedWindows::RestoreOwnedBy(std::uint64_t owner) {
  std::vector<SavedBounds> mine;
  {
    std::lock_guard lock(mu_);
    for (auto it = saved_.begin(); it != saved_.end();) {
      if (it->second.Owner == owner) {
        mine.push_back(it->second);
        it = saved_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (provider_) {
    for (const auto& b : mine) restore(b);
  }
  return static_cast<int>(mine.size());
}

int ResizedWindows::RestoreWindows(std::uint32_t windowID) {
  std::vector<SavedBounds> taken;
  std::set<std::uint32_t> known;
  {
    std::lock_guard lock(mu_);
    known = everSaved_;
    if (windowID == 0) {
      for (auto& [id, b] : saved_) taken.push_back(b);
      saved_.clear();
    } else if (auto it = saved_.find(windowID); it != saved_.end()) {
      taken.push_back(it->second);
      saved_.erase(it);
    }
  }
  auto* ws = provider_ ? provider_->windows() : nullptr;
  if (!ws) return static_cast<int>(taken.size());
  std::set<std::uint32_t> done;
  for (const auto& b : taken) {
    restore(b);
    done.insert(b.WindowID);
  }
  int handled = static_cast<int>(taken.size());
  // A named window that had an entry is finished; the search for leftovers is for 0 or for a
  // window without one.
  if (windowID != 0 && handled > 0) return handled;
  auto list = ws->ListWindows();
  if (!list) return handled;
  for (const auto& w : *list) {
    if (windowID != 0 && w.window_id != windowID) continue;
    // done also covers windows resized in this loop, so one listed twice is counted once.
    if (done.contains(w.window_id) || known.contains(w.window_id) || ownApp(w)) continue;
    if (!PhoneShaped(w.bounds.width, w.bounds.height)) continue;
    (void)ws->ResizeWindow(w.window_id, kFallbackWidth, kFallbackHeight);
    done.insert(w.window_id);
    ++handled;
  }
  return handled;
}

void ResizedWindows::Annotate(std::vector<protocol::WindowInfo>& windows) const {
  std::lock_guard lock(mu_);
  for (auto& w : windows) {
    if (auto it = saved_.find(w.window_id); it != saved_.end()) {
      w.original_bounds = protocol::Rect{0, 0, it->second.Width, it->second.Height};
    }
  }
}

std::size_t ResizedWindows::Count() const {
  std::lock_guard lock(mu_);
  return saved_.size();
}

std::vector<SavedBounds> ResizedWindows::Entries() const {
  std::lock_guard lock(mu_);
  std::vector<SavedBounds> out;
  for (const auto& [id, b] : saved_) out.push_back(b);
  return out;
}

}  // namespace corvane::desktop
