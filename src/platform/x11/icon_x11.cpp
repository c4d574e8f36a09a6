#include "platform/x11/icon_x11.h"

#include <spng.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/x11/window_source_x11.h"
#include "platform/x11/x_request.h"

namespace corvane::platform::x11 {
namespace {

constexpr int kMaxIconSide = 1024;
constexpr std::uintmax_t kMaxFileBytes = 8u << 20;
constexpr std::uint32_t kMaxIconLongs = 4u << 20;  // 16 MiB of _NET_WM_ICON at most

struct SpngCtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

Result<protocol::Bytes> EncodeRgba(int width, int height, std::vector<std::uint8_t>& rgba) {
  std::unique_ptr<spng_ctx, SpngCtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail("png: out of memory");
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int err = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (!err) err = spng_set_ihdr(ctx.get(), &ihdr);
  if (!err) {
    err =
        spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (err) return Fail(std::string("png: ") + spng_strerror(err));
  std::size_t len = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf) return Fail(std::string("png: ") + spng_strerror(err));
  const auto* p = static_cast<const std::uint8_t*>(buf);
  protocol::Bytes out(p, p + len);
  std::free(buf);
  return out;
}

std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::filesystem::path& p) {
  std::error_code ec;
  auto size = std::filesystem::file_size(p, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
  if (!in) return std::nullopt;
  return data;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view FileName(std::string_view path) { return path.substr(path.find_last_of('/') + 1); }

// The program an Exec line runs: its first word, after "env" and its
// VAR=value words, without quotes.
std::string ExecProgram(std::string_view exec) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, any = false;
  for (char ch : exec) {
    if (ch == '"') {
      quoted = !quoted;
      any = true;
    } else if ((ch == ' ' || ch == '\t') && !quoted) {
      if (any || !cur.empty()) words.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur.push_back(ch);
    }
  }
  if (any || !cur.empty()) words.push_back(cur);
  std::size_t i = 0;
  if (i < words.size() && FileName(words[i]) == "env") {
    ++i;
    while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
  }
  return i < words.size() ? words[i] : std::string();
}

struct DesktopEntry {
  std::string exec, tryExec, icon;
};

std::optional<DesktopEntry> ReadDesktopEntry(const std::filesystem::path& p) {
  auto data = ReadSmallFile(p);
  if (!data) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  DesktopEntry e;
  bool inMain = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key == "Exec") e.exec = value;
    if (key == "TryExec") e.tryExec = value;
    if (key == "Icon") e.icon = value;
  }
  if (e.icon.empty()) return std::nullopt;
  return e;
}

int SideOf(const std::string& dirName) {
  // "48x48" or "48x48@2" (scaled directories count at their own size)
  int w = 0, h = 0;
  if (std::sscanf(dirName.c_str(), "%dx%d", &w, &h) != 2 || w != h || w <= 0) return 0;
  return w;
}

bool Nearer(int candidate, int best, int size) {
  if (best == 0) return true;
  int dc = std::abs(candidate - size), db = std::abs(best - size);
  return dc < db || (dc == db && candidate > best);
}

}  // namespace

std::vector<IconImage> ParseNetWmIcon(std::span<const std::uint32_t> value) {
  std::vector<IconImage> out;
  std::size_t i = 0;
  while (i + 2 <= value.size()) {
    const std::uint32_t w = value[i], h = value[i + 1];
    if (w == 0 || h == 0 || w > kMaxIconSide || h > kMaxIconSide) break;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    if (value.size() - (i + 2) < n) break;
    IconImage img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.argb.assign(value.begin() + static_cast<std::ptrdiff_t>(i + 2),
                    value.begin() + static_cast<std::ptrdiff_t>(i + 2 + n));
    out.push_back(std::move(img));
    i += 2 + n;
  }
  return out;
}

const IconImage* NearestIcon(const std::vector<IconImage>& images, int size) {
  const IconImage* best = nullptr;
  for (const IconImage& img : images) {
    int side = std::max(img.width, img.height);
    if (best == nullptr || Nearer(side, std::max(best->width, best->height), size)) best = &img;
  }
  return best;
}

Result<protocol::Bytes> IconPng(const IconImage& image, int size) {
  if (size < 1 || image.width < 1 || image.height < 1 ||
      image.argb.size() < static_cast<std::size_t>(image.width) * image.height) {
    return Fail("invalid icon buffer");
  }
  const int w = image.width, h = image.height;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int oy = 0; oy < size; ++oy) {
    int y0 = static_cast<int>(static_cast<long long>(h) * oy / size);
    int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(h) * (oy + 1) / size));
    y1 = std::min(y1, h);
    for (int ox = 0; ox < size; ++ox) {
      int x0 = static_cast<int>(static_cast<long long>(w) * ox / size);
      int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(w) * (ox + 1) / size));
      x1 = std::min(x1, w);
      std::uint64_t a = 0, r = 0, g = 0, b = 0, n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          std::uint32_t p = image.argb[static_cast<std::size_t>(y) * w + x];
          a += p >> 24;
          r += (p >> 16) & 0xFF;
          g += (p >> 8) & 0xFF;
          b += p & 0xFF;
          ++n;
        }
      }
      std::uint8_t* o = &rgba[(static_cast<std::size_t>(oy) * size + ox) * 4];
      o[0] = static_cast<std::uint8_t>(r / n);
      o[1] = static_cast<std::uint8_t>(g / n);
      o[2] = static_cast<std::uint8_t>(b / n);
      o[3] = static_cast<std::uint8_t>(a / n);
    }
  }
  return EncodeRgba(size, size, rgba);
}

Result<IconImage> DecodePng(std::span<const std::uint8_t> png) {
  std::unique_ptr<spng_ctx, SpngCtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return Fail("png: out of memory");
  spng_set_image_limits(ctx.get(), kMaxIconSide, kMaxIconSide);
  int err = spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  if (!err) err = spng_get_ihdr(ctx.get(), &ihdr);
  std::size_t len = 0;
  if (!err) err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &len);
  if (err) return Fail(std::string("png: ") + spng_strerror(err));
  std::vector<std::uint8_t> rgba(len);
  err = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0);
  if (err) return Fail(std::string("png: ") + spng_strerror(err));
  IconImage img;
  img.width = static_cast<int>(ihdr.width);
  img.height = static_cast<int>(ihdr.height);
  img.argb.resize(static_cast<std::size_t>(img.width) * img.height);
  for (std::size_t i = 0; i < img.argb.size(); ++i) {
    const std::uint8_t* p = &rgba[i * 4];
    img.argb[i] = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
                  (std::uint32_t{p[1]} << 8) | p[2];
  }
  return img;
}

std::vector<std::filesystem::path> XdgDataDirs() {
  std::vector<std::filesystem::path> out;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && *home == '/') {
    out.emplace_back(home);
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
    out.emplace_back(std::filesystem::path(h) / ".local/share");
  }
  std::string dirs = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d != nullptr && *d != '\0') dirs = d;
  std::string_view rest = dirs;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view one = rest.substr(0, colon);
    if (!one.empty() && one.front() == '/') out.emplace_back(std::string(one));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return out;
}

std::optional<std::string> DesktopEntryIcon(const std::string& appPath,
                                            const std::vector<std::filesystem::path>& dataDirs) {
  if (appPath.empty()) return std::nullopt;
  const std::string_view base = FileName(appPath);
  std::optional<std::string> byName;
  for (const auto& dir : dataDirs) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir / "applications", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (it.depth() > 2) {
        it.disable_recursion_pending();
        continue;
      }
      const auto& p = it->path();
      if (p.extension() != ".desktop") continue;
      auto e = ReadDesktopEntry(p);
      if (!e) continue;
      for (const std::string& prog : {ExecProgram(e->exec), ExecProgram(e->tryExec)}) {
        if (prog.empty()) continue;
        if (prog == appPath) return e->icon;  // the very program: the best match
        if (!byName && FileName(prog) == base) byName = e->icon;
      }
      if (!byName && p.stem() == base) byName = e->icon;
    }
  }
  return byName;
}

std::optional<std::filesystem::path> FindIconPng(
    const std::string& name, int size, const std::vector<std::filesystem::path>& dataDirs) {
  std::error_code ec;
  if (!name.empty() && name.front() == '/') {
    std::filesystem::path p(name);
    if (p.extension() == ".png" && std::filesystem::is_regular_file(p, ec)) return p;
    return std::nullopt;
  }
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  std::string file = name.ends_with(".png") ? name : name + ".png";
  std::optional<std::filesystem::path> best;
  int bestSide = 0;
  for (const auto& dir : dataDirs) {
    std::filesystem::directory_iterator it(dir / "icons" / "hicolor", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      int side = SideOf(it->path().filename().string());
      if (side == 0) continue;
      auto p = it->path() / "apps" / file;
      std::error_code fe;
      if (!std::filesystem::is_regular_file(p, fe)) continue;
      if (Nearer(side, bestSide, size)) {
        best = p;
        bestSide = side;
      }
    }
  }
  if (best) return best;
  for (const auto& dir : dataDirs) {
    auto p = dir / "pixmaps" / file;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

X11AppIcons::X11AppIcons(std::shared_ptr<XDisplay> display,
                         std::vector<std::filesystem::path> dataDirs)
    : display_(std::move(display)), dataDirs_(std::move(dataDirs)) {}

Result<protocol::Bytes> X11AppIcons::windowIcon(const std::string& appPath, int size) {
  auto conn = display_->Connection();
  if (!conn) return std::unexpected(conn.error());
  XConnection& c = **conn;
  auto windows = ClientWindows(c);
  if (!windows) return std::unexpected(windows.error());
  for (XWindow w : *windows) {
    auto pid = c.GetCardinal(w, c.atom(Atom::NET_WM_PID));
    if (!pid || !pid->has_value() || ProcessExe(**pid) != appPath) continue;
    auto icon = c.GetProperty(w, c.atom(Atom::NET_WM_ICON), XCB_ATOM_CARDINAL, kMaxIconLongs);
    if (!icon) continue;
    auto images = ParseNetWmIcon(icon->Cardinals());
    if (const IconImage* best = NearestIcon(images, size)) return IconPng(*best, size);
  }
  return Fail("no window icon");
}

Result<protocol::Bytes> X11AppIcons::AppIcon(const std::string& appPath, int size) {
  if (appPath.empty()) return Fail("empty appPath");
  if (size <= 0) size = 64;
  size = std::min(size, kMaxIconSide);
  if (auto png = windowIcon(appPath, size)) return png;
  if (auto name = DesktopEntryIcon(appPath, dataDirs_)) {
    if (auto file = FindIconPng(*name, size, dataDirs_)) {
      if (auto data = ReadSmallFile(*file)) {
        if (auto img = DecodePng(*data)) return IconPng(*img, size);
      }
    }
  }
  return Fail("no icon for " + appPath);
}

}  // namespace corvane::platform::x11
