// Another program for the clipboard tests: opens the clipboard for a window
// of its own (as programs do; Wine lets two openers without a window share
// it), says "open" on its standard output, and keeps it open until its
// standard input ends.
#include <windows.h>

#include <cstdio>

int main() {
  HWND owner = ::CreateWindowExW(0, L"STATIC", L"clip holder", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
  bool open = false;
  for (int i = 0; i < 200 && !open; ++i) {
    open = ::OpenClipboard(owner) != FALSE;
    if (!open) ::Sleep(10);
  }
  std::fputs(open ? "open\n" : "failed\n", stdout);
  std::fflush(stdout);
  char buf[64];
  while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
  }
  if (open) ::CloseClipboard();
  return open ? 0 : 1;
}
