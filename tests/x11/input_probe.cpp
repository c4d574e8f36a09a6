// corvane_input_probe: a window that reports the input it gets, for the
// input injector's tests. It reads keys as a real application does, through
// an input context (Xutf8LookupString), so that text typed on keycodes bound
// for the moment arrives as the characters they were bound to.
//
// Usage: corvane_input_probe DISPLAY WIDTH HEIGHT X Y TITLE
//
// It prints "ready 0x<id>" once its window is mapped, then one line per
// event (X Y relative to the window, STATE the X modifier and button mask in
// hex, KEYSYM in hex, TEXT the characters the key typed, possibly none):
//   motion X Y STATE | press BUTTON X Y STATE | release BUTTON X Y STATE |
//   key KEYSYM STATE TEXT | keyup KEYSYM STATE | focus in | focus out |
//   configure W H
// It ends when the X server goes or its window is destroyed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s DISPLAY WIDTH HEIGHT X Y TITLE\n", argv[0]);
    return 2;
  }
  // A UTF-8 locale for the input method; C.UTF-8 is there on every Debian.
  if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
  XSetLocaleModifiers("@im=none");
  Display* d = XOpenDisplay(argv[1]);
  if (!d) {
    std::fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 1;
  }
  int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  int x = std::atoi(argv[4]), y = std::atoi(argv[5]);
  int screen = DefaultScreen(d);
  Window win = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, w, h, 0, BlackPixel(d, screen),
                                   WhitePixel(d, screen));
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = x;
  hints.y = y;
  hints.width = w;
  hints.height = h;
  XSetWMNormalHints(d, win, &hints);
  Xutf8SetWMProperties(d, win, argv[6], argv[6], nullptr, 0, &hints, nullptr, nullptr);

  XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
  XIC ic = nullptr;
  if (im) {
    ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, win,
                   XNFocusWindow, win, nullptr);
  }
  if (!ic) {
    std::fprintf(stderr, "no input context\n");
    return 1;
  }
  XSelectInput(d, win,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | FocusChangeMask | StructureNotifyMask | ExposureMask);
  XMapWindow(d, win);

  bool ready = false;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (XFilterEvent(&ev, None)) continue;
    switch (ev.type) {
      case MapNotify:
        if (!ready) {
          ready = true;
          std::printf("ready 0x%lx\n", static_cast<unsigned long>(win));
        }
        break;
      case MotionNotify:
        std::printf("motion %d %d %x\n", ev.xmotion.x, ev.xmotion.y, ev.xmotion.state);
        break;
      case ButtonPress:
      case ButtonRelease:
        std::printf("%s %u %d %d %x\n", ev.type == ButtonPress ? "press" : "release",
                    ev.xbutton.button, ev.xbutton.x, ev.xbutton.y, ev.xbutton.state);
        break;
      case KeyPress: {
        char buf[64] = {};
        KeySym sym = NoSymbol;
        Status status = 0;
        int n = Xutf8LookupString(ic, &ev.xkey, buf, sizeof buf - 1, &sym, &status);
        std::string text = (status == XLookupChars || status == XLookupBoth) && n > 0
                               ? std::string(buf, static_cast<std::size_t>(n))
                               : std::string();
        // Control characters (Return, Tab, Ctrl+letter) are not text here.
        if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x20) text.clear();
        std::printf("key %lx %x %s\n", static_cast<unsigned long>(sym), ev.xkey.state,
                    text.c_str());
        break;
      }
      case KeyRelease:
        std::printf("keyup %lx %x\n", static_cast<unsigned long>(XLookupKeysym(&ev.xkey, 0)),
                    ev.xkey.state);
        break;
      case FocusIn:
        std::printf("focus in\n");
        break;
      case FocusOut:
        std::printf("focus out\n");
        break;
      case ConfigureNotify:
        std::printf("configure %d %d\n", ev.xconfigure.width, ev.xconfigure.height);
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        break;
      case DestroyNotify:
        return 0;
      default:
        break;
    }
    std::fflush(stdout);
  }
}
