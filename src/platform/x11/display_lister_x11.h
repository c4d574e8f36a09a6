// The displays of an X11 screen: its RandR monitors, the primary first,
// then by left edge, then by top edge, named for a client's picker.
//
// Any thread; each call asks the server afresh. While the X server is away
// it fails with kDisplayGoneText.
#pragma once

#include <memory>
#include <vector>

#include "platform/display_lister.h"
#include "platform/x11/x_connection.h"

namespace corvane::platform::x11 {

struct MonitorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// Drops the empty monitors and puts the rest in display order: the primary
// first, then by left edge, then by top edge.
void SortMonitors(std::vector<MonitorRect>& monitors);

// The display entries of `monitors` (in the server's order; empty ones are
// left out) on a screen of `screen` size at the origin. With no monitor,
// one entry for the whole desktop; with one, that monitor; with several,
// one per monitor (display ids 0x80000001 on, in sorted order) and the
// whole screen as "所有显示器". When no monitor is marked primary (X
// servers often have none set) the first in order counts as the primary.
std::vector<protocol::DisplayInfo> DisplaysOf(std::vector<MonitorRect> monitors,
                                              const protocol::Rect& screen);

// The monitors of the screen as the server reports them (RandR 1.5
// GetMonitors; empty without it).
Result<std::vector<MonitorRect>> ReadMonitors(XConnection& c);

class X11DisplayLister final : public DisplayLister {
 public:
  explicit X11DisplayLister(std::shared_ptr<XDisplay> display);
  Result<std::vector<protocol::DisplayInfo>> ListDisplays() override;

 private:
  std::shared_ptr<XDisplay> display_;
};

}  // namespace corvane::platform::x11
