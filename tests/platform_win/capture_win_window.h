// Windows for the capture tests: a painted window of this process on a
// thread of its own, and the windows of a child program (a process's own
// windows are never listed).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform_win/test_window_win.h"

namespace corvane::testwin {

// A visible window whose whole client area is one colour, also when it is
// drawn by PrintWindow (WM_PRINTCLIENT). `topmost` keeps it above the
// others. A window not destroyed with Destroy() goes below the others at
// the end and lives on until the program ends.
class PaintedWindow {
 public:
  PaintedWindow(const wchar_t* title, int x, int y, int width, int height, COLORREF colour,
                bool topmost = false);
  ~PaintedWindow();
  PaintedWindow(const PaintedWindow&) = delete;
  PaintedWindow& operator=(const PaintedWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  std::uint32_t id() const { return IdOf(hwnd_); }
  // Destroys the window now; its id then names no window.
  void Destroy();

 private:
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l);
  void run(std::wstring title, int x, int y, int width, int height, bool topmost);

  COLORREF colour_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
};

// The child program's windows by name ("titled", "owned_untitled",
// "untitled", "tool", "tiny", "hidden", "minimized"); the program ends with
// the object.
class ChildWindows {
 public:
  ChildWindows();
  ~ChildWindows();
  ChildWindows(const ChildWindows&) = delete;
  ChildWindows& operator=(const ChildWindows&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  std::uint32_t id(const std::string& name) const;
  DWORD pid() const { return pi_.dwProcessId; }
  // The program's path as Windows spells it.
  const std::wstring& path() const { return path_; }

 private:
  bool ok_ = false;
  std::string error_;
  std::map<std::string, std::uint32_t> ids_;
  PROCESS_INFORMATION pi_{};
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
  std::wstring path_;
};

}  // namespace corvane::testwin
