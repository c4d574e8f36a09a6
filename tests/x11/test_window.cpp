// corvane_test_window: one real X window for the X11 provider's tests.
//
// It prints "window 0x<id>" on its standard output once the window exists
// and is drawn (or at once with --iconic, --no-map or under no window
// manager that maps it), then serves the window until it is killed or the X
// server goes. With --events it prints one line per event it receives:
//   motion X Y | press BUTTON X Y | release BUTTON X Y |
//   key KEYCODE KEYSYM | keyup KEYCODE KEYSYM | configure X Y W H |
//   focus in | focus out | map | unmap
// (KEYSYM in hex, read from the current keyboard mapping at the event).
//
// Options:
//   --display D            the display (else $DISPLAY)
//   --title T              _NET_WM_NAME and WM_NAME (no title when absent)
//   --wm-name T            only WM_NAME (Latin-1)
//   --geometry WxH+X+Y     size and position (default 200x150+50+50)
//   --pid N                _NET_WM_PID (default its own; 0 sets none)
//   --type NAME            _NET_WM_WINDOW_TYPE_<NAME>, e.g. dock, utility
//   --transient-for ID     WM_TRANSIENT_FOR
//   --class INSTANCE,CLASS WM_CLASS (default corvane-test-window,CorvaneTestWindow)
//   --iconic               asks to start minimized (WM_HINTS)
//   --wm-state normal|iconic  sets WM_STATE itself, as a window manager would
//   --icon SIZE:RRGGBBAA   adds a SIZE x SIZE image of one colour to _NET_WM_ICON
//   --pattern quadrants|solid:RRGGBB
//                          the picture: quadrants (default) is red top left,
//                          green top right, blue bottom left, white bottom right
//   --no-map               creates the window without mapping it
//   --events               prints the events it gets
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::string display;
  std::string title;
  bool hasTitle = false;
  std::string wmName;
  bool hasWmName = false;
  int width = 200, height = 150, x = 50, y = 50;
  long pid = -1;
  std::string type;
  std::uint32_t transientFor = 0;
  std::string instance = "corvane-test-window";
  std::string klass = "CorvaneTestWindow";
  bool iconic = false;
  std::string wmState;
  std::vector<std::pair<int, std::uint32_t>> icons;  // size, 0xRRGGBBAA
  std::string pattern = "quadrants";
  bool map = true;
  bool events = false;
};

[[noreturn]] void Die(const std::string& msg) {
  std::printf("error %s\n", msg.c_str());
  std::fflush(stdout);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  auto need = [&](int& i) -> std::string {
    if (i + 1 >= argc) Die(std::string("missing value for ") + argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--display") {
      o.display = need(i);
    } else if (a == "--title") {
      o.title = need(i);
      o.hasTitle = true;
    } else if (a == "--wm-name") {
      o.wmName = need(i);
      o.hasWmName = true;
    } else if (a == "--geometry") {
      std::string g = need(i);
      if (std::sscanf(g.c_str(), "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) != 4) {
        Die("bad geometry " + g);
      }
    } else if (a == "--pid") {
      o.pid = std::stol(need(i));
    } else if (a == "--type") {
      o.type = need(i);
    } else if (a == "--transient-for") {
      o.transientFor = static_cast<std::uint32_t>(std::stoul(need(i), nullptr, 0));
    } else if (a == "--class") {
      std::string c = need(i);
      auto comma = c.find(',');
      if (comma == std::string::npos) Die("bad class " + c);
      o.instance = c.substr(0, comma);
      o.klass = c.substr(comma + 1);
    } else if (a == "--iconic") {
      o.iconic = true;
    } else if (a == "--wm-state") {
      o.wmState = need(i);
    } else if (a == "--icon") {
      std::string v = need(i);
      int size = 0;
      unsigned rgba = 0;
      if (std::sscanf(v.c_str(), "%d:%x", &size, &rgba) != 2 || size <= 0) Die("bad icon " + v);
      o.icons.emplace_back(size, rgba);
    } else if (a == "--pattern") {
      o.pattern = need(i);
    } else if (a == "--no-map") {
      o.map = false;
    } else if (a == "--events") {
      o.events = true;
    } else {
      Die("unknown option " + std::string(a));
    }
  }
  return o;
}

xcb_atom_t Intern(xcb_connection_t* c, std::string_view name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  if (r == nullptr) Die("cannot intern " + std::string(name));
  xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

void SetProp(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, int format,
             const void* data, std::size_t items) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, static_cast<std::uint8_t>(format),
                      static_cast<std::uint32_t>(items), data);
}

std::string Upper(std::string s) {
  for (auto& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return s;
}

void Paint(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, const Options& o, int width,
           int height) {
  auto fill = [&](std::uint32_t rgb, int x, int y, int fw, int fh) {
    if (fw <= 0 || fh <= 0) return;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(fw), static_cast<std::uint16_t>(fh)};
    xcb_poly_fill_rectangle(c, w, gc, 1, &r);
  };
  if (o.pattern.rfind("solid:", 0) == 0) {
    fill(static_cast<std::uint32_t>(std::stoul(o.pattern.substr(6), nullptr, 16)), 0, 0, width,
         height);
  } else {
    int hw = width / 2, hh = height / 2;
    fill(0xFF0000, 0, 0, hw, hh);
    fill(0x00FF00, hw, 0, width - hw, hh);
    fill(0x0000FF, 0, hh, hw, height - hh);
    fill(0xFFFFFF, hw, hh, width - hw, height - hh);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  int screenNum = 0;
  xcb_connection_t* c = xcb_connect(o.display.empty() ? nullptr : o.display.c_str(), &screenNum);
  if (xcb_connection_has_error(c) != 0) Die("cannot open display");
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNum; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;

  xcb_window_t w = xcb_generate_id(c);
  std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
  std::uint32_t eventMask =
      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
  if (o.events) {
    eventMask |= XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
                 XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS |
                 XCB_EVENT_MASK_KEY_RELEASE;
  }
  std::uint32_t values[] = {screen->black_pixel, eventMask};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(o.x),
                    static_cast<std::int16_t>(o.y), static_cast<std::uint16_t>(o.width),
                    static_cast<std::uint16_t>(o.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, mask, values);

  xcb_atom_t utf8 = Intern(c, "UTF8_STRING");
  if (o.hasTitle) {
    SetProp(c, w, Intern(c, "_NET_WM_NAME"), utf8, 8, o.title.data(), o.title.size());
    SetProp(c, w, XCB_ATOM_WM_NAME, utf8, 8, o.title.data(), o.title.size());
  }
  if (o.hasWmName) {
    SetProp(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, o.wmName.data(), o.wmName.size());
  }
  std::string wmClass = o.instance + '\0' + o.klass + '\0';
  SetProp(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.data(), wmClass.size());
  long pid = o.pid < 0 ? static_cast<long>(::getpid()) : o.pid;
  if (pid > 0) {
    auto p = static_cast<std::uint32_t>(pid);
    SetProp(c, w, Intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &p, 1);
  }
  if (!o.type.empty()) {
    xcb_atom_t t = Intern(c, "_NET_WM_WINDOW_TYPE_" + Upper(o.type));
    SetProp(c, w, Intern(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, &t, 1);
  }
  if (o.transientFor != 0) {
    SetProp(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, &o.transientFor, 1);
  }
  {
    // WM_HINTS: flags (input | state), input, initial_state, then unused.
    std::uint32_t hints[9] = {1u | 2u, 1, o.iconic ? 3u : 1u, 0, 0, 0, 0, 0, 0};
    SetProp(c, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, hints, 9);
    // WM_NORMAL_HINTS: the position and size are the program's own.
    std::uint32_t size[18] = {1u | 2u | 4u | 8u};
    size[1] = static_cast<std::uint32_t>(o.x);
    size[2] = static_cast<std::uint32_t>(o.y);
    size[3] = static_cast<std::uint32_t>(o.width);
    size[4] = static_cast<std::uint32_t>(o.height);
    SetProp(c, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, size, 18);
  }
  if (!o.icons.empty()) {
    std::vector<std::uint32_t> data;
    for (auto [size, rgba] : o.icons) {
      data.push_back(static_cast<std::uint32_t>(size));
      data.push_back(static_cast<std::uint32_t>(size));
      // ARGB, one cardinal per pixel.
      std::uint32_t argb = ((rgba & 0xFF) << 24) | (rgba >> 8);
      data.insert(data.end(), static_cast<std::size_t>(size) * static_cast<std::size_t>(size),
                  argb);
    }
    SetProp(c, w, Intern(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32, data.data(), data.size());
  }
  if (!o.wmState.empty()) {
    std::uint32_t st[2] = {o.wmState == "iconic" ? 3u : 1u, 0};
    xcb_atom_t wmState = Intern(c, "WM_STATE");
    SetProp(c, w, wmState, wmState, 32, st, 2);
  }

  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);

  bool announced = false;
  auto announce = [&] {
    if (announced) return;
    announced = true;
    std::printf("window 0x%x\n", w);
    std::fflush(stdout);
  };
  if (o.map) xcb_map_window(c, w);
  xcb_flush(c);
  // A window that is not going to be shown is ready now; a shown one once it
  // is mapped and drawn.
  if (!o.map || o.iconic) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    announce();
  }

  int width = o.width, height = o.height;
  bool mapped = false;
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    switch (ev->response_type & 0x7F) {
      case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
        if (e->count == 0) {
          Paint(c, w, gc, o, width, height);
          if (mapped) announce();
        }
        break;
      }
      case XCB_MAP_NOTIFY:
        // Drawn now as far as it shows (a covered part gets its Expose later).
        mapped = true;
        Paint(c, w, gc, o, width, height);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (o.events) std::printf("map\n");
        announce();
        break;
      case XCB_UNMAP_NOTIFY:
        if (o.events) std::printf("unmap\n");
        break;
      case XCB_CONFIGURE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
        width = e->width;
        height = e->height;
        if (o.events) std::printf("configure %d %d %d %d\n", e->x, e->y, e->width, e->height);
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
        std::printf("motion %d %d\n", e->event_x, e->event_y);
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
        std::printf("%s %d %d %d\n",
                    (ev->response_type & 0x7F) == XCB_BUTTON_PRESS ? "press" : "release", e->detail,
                    e->event_x, e->event_y);
        break;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(ev);
        int col = (e->state & XCB_MOD_MASK_SHIFT) != 0 ? 1 : 0;
        xcb_keysym_t sym = xcb_key_symbols_get_keysym(syms, e->detail, col);
        if (sym == 0 && col == 1) sym = xcb_key_symbols_get_keysym(syms, e->detail, 0);
        std::printf("%s %d 0x%x\n", (ev->response_type & 0x7F) == XCB_KEY_PRESS ? "key" : "keyup",
                    e->detail, sym);
        break;
      }
      case XCB_MAPPING_NOTIFY:
        xcb_refresh_keyboard_mapping(syms, reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
        break;
      case XCB_FOCUS_IN:
        if (o.events) std::printf("focus in\n");
        break;
      case XCB_FOCUS_OUT:
        if (o.events) std::printf("focus out\n");
        break;
      default:
        break;
    }
    // What a handler drew (an Expose's repaint) goes out now: waiting for
    // the next event does not send it.
    xcb_flush(c);
    std::fflush(stdout);
    std::free(ev);
  }
  xcb_key_symbols_free(syms);
  xcb_disconnect(c);
  return 0;
}
