/*
 * Tracks which connections want the curtain and turns that set into one wanted state, shown. Set
 * decides under mu and apply switches the platform under switchMu, so a slow switch does not block
 * the bookkeeping. Showing is immediate, while hiding goes through the schedule and is decided
 * again when the delay ends.
 */
#include "desktop/privacy.h"

#include <utility>

#include "platform/privacy_curtain.h"

namespace corvane::desktop {

Privacy::Privacy(platform::PrivacyCurtain* curtain, Schedule schedule,
                 std::chrono::milliseconds offDelay)
    : st_(std::make_shared<State>()), schedule_(std::move(schedule)), offDelay_(offDelay) {
  st_->curtain = curtain;
}

// Brings the curtain to the state last decided; concurrent callers take
// turns, and each applies what is wanted when its turn comes.
void Privacy::State::apply() {
  std::lock_guard sw(switchMu);
  bool on = false;
  {
    std::lock_guard lock(mu);
    on = shown;
  }
  (void)curtain->SetPrivacyCurtain(on);
}

void Privacy::Set(std::uint64_t conn, bool on) {
  if (!st_->curtain) return;
  bool change = false;
  std::uint64_t gen = 0;
  bool scheduleOff = false;
  {
    std::lock_guard lock(st_->mu);
    if (on) {
      st_->want.insert(conn);
    } else {
      st_->want.erase(conn);
    }
    if (!st_->want.empty()) {
      st_->offPending = false;
      ++st_->offGen;  // a pending hide no longer applies
      if (!st_->shown) st_->shown = change = true;
    } else if (st_->shown && !st_->offPending) {
      st_->offPending = scheduleOff = true;
      // The number ties the callback to this hide. If off gets 2, on makes it 3 and a second off
      // gets 4, the first callback finds 4 instead of 2 and leaves the later hide its full delay.
      gen = ++st_->offGen;
    }
  }
  if (change) st_->apply();
  if (!scheduleOff) return;
  // The weak pointer lets the callback run harmlessly after the Privacy object is gone.
  schedule_(offDelay_, [weak = std::weak_ptr<State>(st_), gen] {
    auto st = weak.lock();
    if (!st) return;
    {
      std::lock_guard lock(st->mu);
      if (!st->offPending || st->offGen != gen) return;
      st->offPending = false;
      if (!st->want.empty() || !st->shown) return;
      st->shown = false;
    }
    st->apply();
  });
}

bool Privacy::Shown() const {
  std::lock_guard lock(st_->mu);
  return st_->shown;
}

}  // namespace corvane::desktop
