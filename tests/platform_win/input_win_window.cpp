#include "platform_win/input_win_window.h"

#include <algorithm>

namespace corvane::testwin {
namespace {

constexpr wchar_t kClass[] = L"CorvaneInputTestWindow";

bool recorded(UINT m) {
  switch (m) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_MOUSEMOVE:
    case WM_SIZE:
      return true;
    default:
      return false;
  }
}

}  // namespace

RecordingWindow::RecordingWindow(const wchar_t* title, int x, int y, int width, int height,
                                 bool visible) {
  thread_ = std::thread([=, this] { run(title, x, y, width, height, visible); });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ready_; });
}

RecordingWindow::~RecordingWindow() {
  Destroy();
  if (thread_.joinable()) thread_.join();
}

void RecordingWindow::Destroy() {
  HWND h = nullptr;
  {
    std::lock_guard lock(mu_);
    h = hwnd_;
  }
  if (h != nullptr && ::IsWindow(h)) ::SendMessageW(h, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void RecordingWindow::run(const wchar_t* title, int x, int y, int width, int height, bool visible) {
  static const ATOM cls = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &RecordingWindow::proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    return ::RegisterClassW(&wc);
  }();
  (void)cls;
  HWND h = ::CreateWindowExW(0, kClass, title, WS_POPUP | (visible ? WS_VISIBLE : 0), x, y, width,
                             height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  {
    std::lock_guard lock(mu_);
    hwnd_ = h;
    ready_ = true;
  }
  cv_.notify_all();
  if (h == nullptr) return;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK RecordingWindow::proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<RecordingWindow*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
  if (self != nullptr && recorded(m)) {
    {
      std::lock_guard lock(self->mu_);
      self->messages_.push_back({m, w, l});
    }
    self->cv_.notify_all();
  }
  if (m == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(h, m, w, l);
}

bool RecordingWindow::WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
                              std::chrono::milliseconds patience) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, patience, [&] { return done(messages_); });
}

std::vector<Message> RecordingWindow::Messages() {
  std::lock_guard lock(mu_);
  return messages_;
}

void RecordingWindow::Clear() {
  std::lock_guard lock(mu_);
  messages_.clear();
}

std::vector<Message> RecordingWindow::Only(const std::vector<Message>& all,
                                           std::initializer_list<UINT> kinds) {
  std::vector<Message> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const Message& m) {
    return std::find(kinds.begin(), kinds.end(), m.msg) != kinds.end();
  });
  return out;
}

RecordingWindow& SharedWindow(int n, int x, int y, int width, int height) {
  // Never destroyed: the program's end takes them.
  static RecordingWindow* windows[2] = {
      new RecordingWindow(L"corvane test window 0", x, y, width, height),
      new RecordingWindow(L"corvane test window 1", x, y, width, height)};
  RecordingWindow& w = *windows[n];
  if (::IsIconic(w.hwnd())) ::ShowWindow(w.hwnd(), SW_RESTORE);
  ::SetWindowPos(w.hwnd(), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  w.Clear();
  return w;
}

}  // namespace corvane::testwin
