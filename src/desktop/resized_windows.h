// The windows that clients resized to fit their screens, and how to put
// them back: one table for the whole host, since a window has one original
// size whichever device changed it.
//
// Each entry names the connection that resized the window last (its owner
// token), so that a connection that goes away puts back only its own
// windows. Every operation may call the provider, which may block: call
// them off the event loops. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "protocol/records.h"

namespace corvane::platform {
class Provider;
}

namespace corvane::desktop {

// The size a window gets back when its own was never seen or was itself
// phone-shaped, and the slack within which two sizes count as the same.
inline constexpr double kFallbackWidth = 1440;
inline constexpr double kFallbackHeight = 900;
inline constexpr double kSizeSlack = 6;
// The product's own client, whose windows are never resized back.
inline constexpr char kOwnAppName[] = "Corvane";
inline constexpr char kOwnBundleID[] = "app.corvane.client";

struct SavedBounds {
  std::uint32_t WindowID = 0;
  double X = 0, Y = 0;
  bool HasPos = false;
  double Width = 0, Height = 0;
  std::uint64_t Owner = 0;
  bool operator==(const SavedBounds&) const = default;
};

// A window of the size a phone gives it: what a client leaves behind.
bool PhoneShaped(double width, double height);

class ResizedWindows {
 public:
  explicit ResizedWindows(platform::Provider* provider) : provider_(provider) {}

  // Called before `owner` resizes `windowID` to `width` x `height`:
  // remembers the window's size (and place) unless the request brings it
  // back to the size remembered, which forgets the entry instead.
  void Record(std::uint64_t owner, std::uint32_t windowID, double width, double height);
  // Takes every entry of `owner` and puts those windows back; answers how
  // many there were.
  int RestoreOwnedBy(std::uint64_t owner);
  // Puts back `windowID` (0: every window in the table), then, for 0 or
  // when the table had no entry, resizes phone-shaped windows left over
  // from an earlier run to the fallback size. Answers the windows handled.
  // A window that was in the table during this run is never taken for a
  // leftover: its own size is known, and another restore may be putting it
  // back at this moment (a window manager applies sizes later, so the list
  // may still show the phone's).
  int RestoreWindows(std::uint32_t windowID);

  // Gives every window in the table its original size (at 0, 0) in
  // `original_bounds`.
  void Annotate(std::vector<protocol::WindowInfo>& windows) const;
  std::size_t Count() const;
  std::vector<SavedBounds> Entries() const;

 private:
  void restore(const SavedBounds& b);

  platform::Provider* provider_;
  mutable std::mutex mu_;
  std::map<std::uint32_t, SavedBounds> saved_;
  std::set<std::uint32_t> everSaved_;  // every window saved during this run
};

}  // namespace corvane::desktop
