// Frames per second of the Windows capture of a 1920x1080 window: the grab
// alone (PrintWindow, and BitBlt from the screen), the pixel hash, the WIC
// JPEG encoding alone, grab and encoding together as a stream does them,
// and the capture loop itself at 60 frames per second. The breakdown says
// what limits a stream.
//
//   scripts/wine-run build-win/bin/corvane_capture_win_bench.exe [seconds]
#include <windows.h>
// After windows.h.
#include <objbase.h>
#include <wincodec.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/capture_hash.h"
#include "platform/win/capture_grab_win.h"
#include "platform/win/wic_codec.h"
#include "platform/win/window_source_win.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920;
constexpr int kH = 1080;

// A picture with detail (gradients and a fine checker), which JPEG cannot
// make small for free, drawn whenever the window is painted or printed; each
// paint moves it by one pixel so that every grab differs.
std::vector<std::uint32_t> pattern;
std::atomic<int> shift{0};

void Paint(HDC dc) {
  const int s = shift.fetch_add(1) % 64;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = kW;
  bi.bmiHeader.biHeight = -kH;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, -s, 0, kW, kH, 0, 0, 0, kH, pattern.data(), &bi, DIB_RGB_COLORS);
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(w));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      Paint(dc);
      EndPaint(h, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(h, m, w, l);
  }
}

struct Window {
  std::thread thread;
  HWND hwnd = nullptr;
  DWORD tid = 0;
  std::mutex mu;
  std::condition_variable cv;

  Window() {
    thread = std::thread([this] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"CorvaneCaptureBench";
      RegisterClassW(&wc);
      HWND h = CreateWindowExW(0, wc.lpszClassName, L"capture bench", WS_POPUP | WS_VISIBLE, 0, 0,
                               kW, kH, nullptr, nullptr, wc.hInstance, nullptr);
      UpdateWindow(h);
      {
        std::lock_guard lock(mu);
        hwnd = h;
        tid = GetCurrentThreadId();
      }
      cv.notify_all();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(h);
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return hwnd != nullptr; });
  }
  ~Window() {
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    thread.join();
  }
  std::uint32_t id() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd));
  }
};

// Runs `step` for about `seconds`; prints and answers the rate.
double Rate(const char* name, double seconds, const std::function<bool()>& step) {
  int n = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (!step()) {
      std::printf("%-44s failed\n", name);
      return 0;
    }
    ++n;
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  const double fps = n / s;
  std::printf("%-44s %8.1f per second (%6.2f ms each, %d runs)\n", name, fps, 1000.0 / fps, n);
  return fps;
}

// WIC's JPEG encoder fed 24-bit BGR directly, which it takes without a
// conversion of its own: how much of an encoding is the conversion from the
// captured 32-bit pixels.
class RawWicJpeg {
 public:
  RawWicJpeg() {
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     reinterpret_cast<void**>(&factory_));
  }
  ~RawWicJpeg() {
    if (factory_ != nullptr) factory_->Release();
  }
  bool Encode(const std::uint8_t* bgr, int w, int h) {
    if (factory_ == nullptr) return false;
    IStream* stream = nullptr;
    IWICBitmapEncoder* enc = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* props = nullptr;
    bool ok = SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
              SUCCEEDED(factory_->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &enc)) &&
              SUCCEEDED(enc->Initialize(stream, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(enc->CreateNewFrame(&frame, &props)) &&
              SUCCEEDED(frame->Initialize(props)) && SUCCEEDED(frame->SetSize(w, h));
    WICPixelFormatGUID fmt = GUID_WICPixelFormat24bppBGR;
    ok = ok && SUCCEEDED(frame->SetPixelFormat(&fmt)) &&
         IsEqualGUID(fmt, GUID_WICPixelFormat24bppBGR) &&
         SUCCEEDED(frame->WritePixels(h, w * 3, w * h * 3, const_cast<BYTE*>(bgr))) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(enc->Commit());
    if (props != nullptr) props->Release();
    if (frame != nullptr) frame->Release();
    if (enc != nullptr) enc->Release();
    if (stream != nullptr) stream->Release();
    return ok;
  }

 private:
  IWICImagingFactory* factory_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  pattern.resize(static_cast<std::size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const std::uint32_t r = (x * 255 / kW) & 0xff;
      const std::uint32_t g = (y * 255 / kH) & 0xff;
      const std::uint32_t b = ((x / 2 + y / 2) % 2) ? 230u : 20u;
      pattern[static_cast<std::size_t>(y) * kW + x] = (r << 16) | (g << 8) | b;
    }
  }
  Window window;
  std::printf("screen %dx%d, window %dx%d\n", GetSystemMetrics(SM_CXSCREEN),
              GetSystemMetrics(SM_CYSCREEN), kW, kH);

  platform::win::ComScope com;
  platform::win::WicJpegEncoder encoder;
  const platform::win::WinRect rect{0, 0, kW, kH};
  std::vector<std::uint8_t> px;
  const std::uint32_t id = window.id();

  Rate("grab: PrintWindow 1920x1080", seconds,
       [&] { return static_cast<bool>(platform::win::GrabPixels(id, rect, false, px)); });
  Rate("grab: BitBlt of the window's place", seconds, [&] {
    return static_cast<bool>(
        platform::win::GrabPixels(id, rect, false, px, {.printWindow = false}));
  });
  const platform::PixelView view{px.data(), kW, kH, kW * 4};
  Rate("pixel hash 1920x1080", seconds, [&] {
    volatile std::uint64_t h = platform::PixelHash(view);
    (void)h;
    return true;
  });
  // The picture as PrintWindow made it, for the encoder alone.
  platform::win::GrabPixels(id, rect, false, px);
  std::size_t bytes = 0;
  Rate("WIC JPEG 1920x1080 (quality 75)", seconds, [&] {
    auto j = encoder.Encode(view, 1920, 75);
    bytes = j ? j->data.size() : 0;
    return static_cast<bool>(j);
  });
  std::printf("%-44s %8zu bytes\n", "  JPEG size", bytes);
  {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kW) * kH * 3);
    for (std::size_t i = 0, j = 0; i < px.size(); i += 4, j += 3) {
      bgr[j] = px[i];
      bgr[j + 1] = px[i + 1];
      bgr[j + 2] = px[i + 2];
    }
    RawWicJpeg raw;
    Rate("  WIC JPEG alone, fed 24-bit BGR", seconds,
         [&] { return raw.Encode(bgr.data(), kW, kH); });
  }
  Rate("box filter to 960 + WIC JPEG", seconds,
       [&] { return static_cast<bool>(encoder.Encode(view, 960, 75)); });
  Rate("grab (PrintWindow) + WIC JPEG", seconds, [&] {
    return platform::win::GrabPixels(id, rect, false, px) &&
           encoder.Encode({px.data(), kW, kH, kW * 4}, 1920, 75);
  });

  // The stream itself: the capture loop at 60 frames per second, counted
  // over the same time (every picture differs, so every pass encodes).
  platform::win::WinWindowSource source(nullptr);
  std::atomic<int> frames{0};
  std::stop_source stop;
  auto ctrl = source.StartWindowStream(
      stop.get_token(),
      platform::StreamOptions{.WindowID = id, .MaxFPS = 60, .MaxWidth = 1920, .Quality = 75},
      [&](platform::CapturedFrame) { ++frames; });
  if (!ctrl) {
    std::printf("stream failed: %s\n", ctrl.error().text.c_str());
    return 1;
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const int n = frames.load();
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  stop.request_stop();
  source.Close();
  std::printf("%-44s %8.1f frames per second (asked for 60)\n", "stream: capture loop, 1920 wide",
              n / s);
  return 0;
}
