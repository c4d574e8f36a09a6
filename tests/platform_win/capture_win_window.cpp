#include "platform_win/capture_win_window.h"

#include <string>
#include <vector>

namespace corvane::testwin {
namespace {

constexpr wchar_t kClass[] = L"CorvaneCapturePainted";

void FillClient(HWND h, HDC dc, COLORREF colour) {
  RECT r;
  GetClientRect(h, &r);
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// A Unix path of the build as Windows spells it under Wine (drive Z: is the
// root); a Windows path stays as it is.
std::wstring WindowsPath(const std::string& path) {
  std::wstring out;
  if (!path.empty() && path[0] == '/') out = L"Z:";
  for (char c : path) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return out;
}

}  // namespace

PaintedWindow::PaintedWindow(const wchar_t* title, int x, int y, int width, int height,
                             COLORREF colour, bool topmost)
    : colour_(colour) {
  thread_ =
      std::thread(&PaintedWindow::run, this, std::wstring(title), x, y, width, height, topmost);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ready_; });
}

PaintedWindow::~PaintedWindow() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    // Wine without a window manager waits 2 s for each window it unmaps
    // (also for one moved off the screen), so a window still there is put
    // below the others for the rest of the program instead of destroyed (it
    // paints nothing once this is gone, and is no longer topmost).
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    thread_.detach();
    return;
  }
  if (threadId_ != 0) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void PaintedWindow::Destroy() {
  if (hwnd_ != nullptr) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK PaintedWindow::proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<PaintedWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (m) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      break;
    }
    case WM_ERASEBKGND:
      if (self != nullptr) FillClient(h, reinterpret_cast<HDC>(w), self->colour_);
      return 1;
    case WM_PRINTCLIENT:
      if (self != nullptr) FillClient(h, reinterpret_cast<HDC>(w), self->colour_);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (self != nullptr) FillClient(h, dc, self->colour_);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(h, m, w, l);
}

void PaintedWindow::run(std::wstring title, int x, int y, int width, int height, bool topmost) {
  static const ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PaintedWindow::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    return RegisterClassW(&wc);
  }();
  (void)atom;
  HWND h =
      CreateWindowExW(topmost ? WS_EX_TOPMOST : 0, kClass, title.c_str(), WS_POPUP | WS_VISIBLE, x,
                      y, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  UpdateWindow(h);
  {
    std::lock_guard lock(mu_);
    hwnd_ = h;
    threadId_ = GetCurrentThreadId();
    ready_ = true;
  }
  cv_.notify_all();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (IsWindow(h)) DestroyWindow(h);
}

ChildWindows::ChildWindows() {
  path_ = WindowsPath(std::string(CORVANE_BIN_DIR) + "/corvane_wincapture_child.exe");
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE childIn = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &toChild_, &sa, 0) || !CreatePipe(&fromChild_, &childOut, &sa, 0)) {
    error_ = "CreatePipe failed";
    return;
  }
  SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = childIn;
  si.hStdOutput = childOut;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring cmd = L"\"" + path_ + L"\"";
  const BOOL started = CreateProcessW(path_.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &si, &pi_);
  CloseHandle(childIn);
  CloseHandle(childOut);
  if (!started) {
    error_ = "CreateProcessW failed: " + std::to_string(GetLastError());
    return;
  }
  std::string text;
  char buf[512];
  DWORD got = 0;
  // Text mode: the child's lines may end in "\r\n".
  auto ready = [&] { return text.find("ready\n") != std::string::npos; };
  while (!ready() && ReadFile(fromChild_, buf, sizeof buf, &got, nullptr) && got > 0) {
    text.append(buf, got);
    std::erase(text, '\r');
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    ids_[line.substr(0, space)] = static_cast<std::uint32_t>(std::stoull(line.substr(space + 1)));
  }
  ok_ = ready();
  if (!ok_) error_ = "the child program ended before its windows were ready";
}

ChildWindows::~ChildWindows() {
  if (toChild_ != nullptr) {
    DWORD n = 0;
    WriteFile(toChild_, "quit\n", 5, &n, nullptr);
    CloseHandle(toChild_);
  }
  if (pi_.hProcess != nullptr) {
    if (WaitForSingleObject(pi_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 1);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  if (fromChild_ != nullptr) CloseHandle(fromChild_);
}

std::uint32_t ChildWindows::id(const std::string& name) const {
  auto it = ids_.find(name);
  return it == ids_.end() ? 0 : it->second;
}

}  // namespace corvane::testwin
