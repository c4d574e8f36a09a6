// corvane_paste_probe: a window that pastes the way a file manager or a chat
// program does. On Ctrl+V it converts CLIPBOARD to each of the targets it
// was given, one after another, and reports what came back.
//
// Usage: corvane_paste_probe DISPLAY TITLE TARGET...
//
// It prints "ready 0x<id>" once its window is mapped, then per Ctrl+V:
//   paste
//   got TARGET TYPE HEX      (the property's type and bytes, in hex)
//   none TARGET              (the owner refused or there is no owner)
//   incr TARGET              (an incremental answer; this probe takes none)
//   done
// and "key KEYSYM STATE" for any other key. It ends when the X server goes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Hex(const unsigned char* p, unsigned long n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (unsigned long i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Waits for the SelectionNotify of one conversion, answering nothing else.
bool WaitNotify(Display* d, Window w, XSelectionEvent* out) {
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == SelectionNotify && ev.xselection.requestor == w) {
      *out = ev.xselection;
      return true;
    }
  }
}

void Convert(Display* d, Window w, Atom clipboard, Atom prop, const std::string& target,
             Time when) {
  Atom t = XInternAtom(d, target.c_str(), False);
  XConvertSelection(d, clipboard, t, prop, w, when);
  XSelectionEvent sel{};
  WaitNotify(d, w, &sel);
  if (sel.property == None) {
    std::printf("none %s\n", target.c_str());
    return;
  }
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, sel.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                         &after, &data) != Success) {
    std::printf("none %s\n", target.c_str());
    return;
  }
  if (type == XInternAtom(d, "INCR", False)) {
    std::printf("incr %s\n", target.c_str());
  } else {
    char* typeName = type != None ? XGetAtomName(d, type) : nullptr;
    const unsigned long bytes = n * static_cast<unsigned long>(format == 32   ? sizeof(long)
                                                               : format == 16 ? 2
                                                                              : 1);
    std::printf("got %s %s %s\n", target.c_str(), typeName ? typeName : "None",
                Hex(data, bytes).c_str());
    if (typeName) XFree(typeName);
  }
  if (data) XFree(data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DISPLAY TITLE TARGET...\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Display* d = XOpenDisplay(argv[1]);
  if (!d) {
    std::fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::string> targets(argv + 3, argv + argc);
  const int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 80, 80, 320, 200, 0,
                                 BlackPixel(d, screen), WhitePixel(d, screen));
  XStoreName(d, w, argv[2]);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
  XMapWindow(d, w);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom prop = XInternAtom(d, "CORVANE_PASTE_PROBE", False);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify && ev.xmap.window == w) {
      std::printf("ready 0x%lx\n", w);
    } else if (ev.type == KeyPress) {
      const KeySym ks = XLookupKeysym(&ev.xkey, 0);
      if ((ks == XK_v || ks == XK_V) && (ev.xkey.state & ControlMask)) {
        std::printf("paste\n");
        for (const auto& t : targets) Convert(d, w, clipboard, prop, t, ev.xkey.time);
        std::printf("done\n");
      } else {
        std::printf("key %lx %x\n", ks, ev.xkey.state);
      }
    }
  }
}
