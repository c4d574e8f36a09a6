// A real top-level window on a thread of its own that records the input
// messages it gets, for the input and arrangement tests under Windows or
// Wine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_win/test_window_win.h"

namespace corvane::testwin {

struct Message {
  UINT msg = 0;
  WPARAM wp = 0;
  LPARAM lp = 0;
};

class RecordingWindow {
 public:
  // A visible window of this outer size at (x, y). A pop-up window (no
  // frame), which Wine's X11 driver does not hand to a window manager, so
  // that destroying it does not wait for one.
  RecordingWindow(const wchar_t* title, int x, int y, int width, int height, bool visible = true);
  ~RecordingWindow();
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  std::uint32_t id() const { return IdOf(hwnd_); }
  // Destroys the window now (its id then names no window).
  void Destroy();

  // Waits until the recorded messages satisfy `done` (a failure guard of a
  // few seconds, never a pace); answers whether they did.
  bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
               std::chrono::milliseconds patience = std::chrono::seconds(5));
  std::vector<Message> Messages();
  void Clear();

  // The messages of these kinds only.
  static std::vector<Message> Only(const std::vector<Message>& all,
                                   std::initializer_list<UINT> kinds);

 private:
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l);
  void run(const wchar_t* title, int x, int y, int width, int height, bool visible);

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  HWND hwnd_ = nullptr;
  bool ready_ = false;
  std::vector<Message> messages_;
};

// Visible window `n` (0 or 1) of this test program, made on first use and
// kept until the program ends, with no messages recorded yet, restored and
// at (x, y) with this outer size: destroying a visible window costs 2 s
// under Wine (its X11 driver waits for a window manager that Xvfb lacks),
// so tests share them. A window to destroy is made invisible. Keep the two
// apart: under Wine the X server, not the focus, decides which window a
// pointer event at a covered point goes to.
RecordingWindow& SharedWindow(int n, int x, int y, int width, int height);

}  // namespace corvane::testwin
