// A program with one window of each kind the listing rules tell apart, for
// the capture tests (a process's own windows are never listed, so they
// live here). It prints "<name> <handle>" for each window, then "ready",
// and runs until its standard input ends or reads "quit".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

DWORD mainThread = 0;

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(h, &r);
    HBRUSH b = CreateSolidBrush(RGB(200, 40, 40));
    FillRect(reinterpret_cast<HDC>(w), &r, b);
    DeleteObject(b);
    return 1;
  }
  return DefWindowProcW(h, m, w, l);
}

HWND Make(const char* name, const wchar_t* title, DWORD style, DWORD exStyle, int x, int y, int w,
          int h, HWND owner, int show) {
  HWND hwnd = CreateWindowExW(exStyle, L"CorvaneCaptureChild", title, style, x, y, w, h, owner,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  if (show != SW_HIDE) ShowWindow(hwnd, show);
  std::printf("%s %llu\n", name,
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return hwnd;
}

}  // namespace

int main() {
  mainThread = GetCurrentThreadId();
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CorvaneCaptureChild";
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassW(&wc);

  const DWORD overlapped = WS_OVERLAPPEDWINDOW;
  HWND titled = Make("titled", L"wc titled 标题", overlapped, 0, 60, 60, 320, 200, nullptr,
                     SW_SHOWNOACTIVATE);
  Make("owned_untitled", L"", WS_POPUP | WS_BORDER, 0, 420, 60, 120, 80, titled, SW_SHOWNOACTIVATE);
  Make("untitled", L"", WS_POPUP | WS_BORDER, 0, 420, 180, 120, 80, nullptr, SW_SHOWNOACTIVATE);
  Make("tool", L"wc tool", overlapped, WS_EX_TOOLWINDOW, 60, 300, 200, 120, nullptr,
       SW_SHOWNOACTIVATE);
  Make("tiny", L"wc tiny", WS_POPUP, 0, 600, 60, 1, 1, nullptr, SW_SHOWNOACTIVATE);
  Make("hidden", L"wc hidden", overlapped, 0, 300, 300, 200, 120, nullptr, SW_HIDE);
  Make("minimized", L"wc minimized", overlapped, 0, 500, 300, 200, 120, nullptr,
       SW_SHOWMINNOACTIVE);
  std::printf("ready\n");
  std::fflush(stdout);

  std::thread([] {
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
      if (std::strncmp(line, "quit", 4) == 0) break;
    }
    PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
  }).detach();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
