// Application icons on X11, as PNG of the size asked for.
//
// The icon of an application is taken from the first of:
// - the _NET_WM_ICON of one of its windows (a window whose _NET_WM_PID runs
//   the executable at the app path), the image whose size is nearest the one
//   asked for;
// - the icon named by its desktop entry (the entry whose Exec or TryExec
//   program is the app path, or has its file name), looked up as a PNG in
//   the hicolor theme of the data directories (the size nearest the one asked
//   for), then among their pixmaps;
// and is scaled to the size asked for with a box filter. Otherwise the
// answer is an error (a client then shows its own placeholder).
//
// Any thread. Reads files and the X server; call it off the I/O threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_icons.h"
#include "platform/x11/x_connection.h"

namespace corvane::platform::x11 {

// One image of an icon: non-premultiplied 0xAARRGGBB pixels, rows top to
// bottom.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// The images of a _NET_WM_ICON value (width, height, then width*height
// pixels, repeated). An entry that claims more pixels than there are ends
// the list.
std::vector<IconImage> ParseNetWmIcon(std::span<const std::uint32_t> value);
// The image whose larger side is nearest `size` (the larger one of two as
// near); null when there is none.
const IconImage* NearestIcon(const std::vector<IconImage>& images, int size);
// `image` scaled to `size` x `size` (each output pixel the mean of the
// source block it covers) as an RGBA PNG.
Result<protocol::Bytes> IconPng(const IconImage& image, int size);
// A PNG file decoded to an IconImage; fails on anything but a PNG of at most
// 1024x1024 pixels.
Result<IconImage> DecodePng(std::span<const std::uint8_t> png);

// The data directories of the desktop: $XDG_DATA_HOME (or
// ~/.local/share), then $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
std::vector<std::filesystem::path> XdgDataDirs();
// The Icon value of the desktop entry of the program at `appPath` under
// `dataDirs`; nothing when no entry names it.
std::optional<std::string> DesktopEntryIcon(const std::string& appPath,
                                            const std::vector<std::filesystem::path>& dataDirs);
// The PNG file of icon `name` (an absolute path, or a name in the hicolor
// theme, then in pixmaps) nearest `size`.
std::optional<std::filesystem::path> FindIconPng(
    const std::string& name, int size, const std::vector<std::filesystem::path>& dataDirs);

class X11AppIcons final : public AppIconProvider {
 public:
  X11AppIcons(std::shared_ptr<XDisplay> display,
              std::vector<std::filesystem::path> dataDirs = XdgDataDirs());
  // `size` not positive: 64.
  Result<protocol::Bytes> AppIcon(const std::string& appPath, int size) override;

 private:
  Result<protocol::Bytes> windowIcon(const std::string& appPath, int size);

  std::shared_ptr<XDisplay> display_;
  std::vector<std::filesystem::path> dataDirs_;
};

}  // namespace corvane::platform::x11
