// Pixels of a window or a display of a Windows host.
//
// A window is drawn by PrintWindow (its full content, covered parts
// included) into a 32-bit top-down DIB section; a display, and a window
// whose PrintWindow fails, is copied from the screen with BitBlt (layered
// windows included). The pointer is drawn into display pictures only, and
// only when asked for. Every call makes and frees its own GDI objects.
//
// Any thread. No Windows header here.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/capture_loop.h"
#include "platform/win/display_lister_win.h"
#include "util/error.h"

namespace corvane::platform::win {

// How a picture was made.
enum class GrabPath { None, PrintWindow, BitBlt };

struct GrabOptions {
  // Off: every window is copied from the screen as if PrintWindow failed.
  bool printWindow = true;
};

// The `rect` of target `id` as BGRA rows packed top to bottom (w*h*4 bytes
// into `out`). Errors: "窗口没有大小", "拿不到屏幕", "CreateCompatibleDC 失败",
// "CreateDIBSection 失败", "截图失败".
Result<GrabPath> GrabPixels(std::uint32_t id, const WinRect& rect, bool showCursor,
                            std::vector<std::uint8_t>& out, const GrabOptions& opts = {});

// The pictures of one target, for a stream or a thumbnail: each Take finds
// the target's rectangle again (a window that moved or went away shows it)
// and grabs it; the hash is PixelHash's.
class WinShotSource final : public ShotSource {
 public:
  WinShotSource(std::uint32_t id, GrabOptions opts) : id_(id), opts_(opts) {}
  // Windows tells nothing about changes: always true.
  bool MaybeChanged(bool) override { return true; }
  Result<Shot> Take(bool showCursor) override;
  // The path of the last successful Take.
  GrabPath lastPath() const { return lastPath_; }
  // The rectangle of the last successful Take.
  const WinRect& lastRect() const { return lastRect_; }

 private:
  std::uint32_t id_;
  GrabOptions opts_;
  std::vector<std::uint8_t> pixels_;
  GrabPath lastPath_ = GrabPath::None;
  WinRect lastRect_;
};

}  // namespace corvane::platform::win
