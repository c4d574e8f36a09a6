// One connection to an X server, for the X11 provider's parts.
//
// XConnection wraps an xcb connection with what every part needs: the
// default screen and its root window, the atoms the parts use (interned once,
// in one round trip), which extensions the server has (their versions
// negotiated on this connection), and property reads and checked requests
// whose X errors come back as error values. An X error never ends the
// process: xcb reports it to the request that caused it, and nothing here
// installs a process-wide handler.
//
// An XConnection is fixed once open; it only ever goes from alive to lost
// (the server went away or closed us). XDisplay is the handle a part keeps:
// it hands out the current connection and opens a new one when the old one
// is lost and the server is back, logging the loss and the return once each.
//
// Threading: xcb connections may be used from several threads at once, so
// an XConnection may be shared. XDisplay is safe from any thread.
//
// This header keeps xcb out of its users' includes; x_request.h holds the
// helpers that need xcb's own types.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/error.h"

struct xcb_connection_t;

namespace corvane::platform::x11 {

// X resource ids and atoms are 32-bit on the wire.
using XWindow = std::uint32_t;
using XAtom = std::uint32_t;

// The atoms interned at open. Keep kAtomNames (x_connection.cpp) in the same
// order.
enum class Atom : int {
  UTF8_STRING,
  WM_STATE,
  WM_CHANGE_STATE,
  WM_PROTOCOLS,
  WM_DELETE_WINDOW,
  WM_TRANSIENT_FOR,
  WM_NAME,
  WM_CLASS,
  NET_SUPPORTED,
  NET_SUPPORTING_WM_CHECK,
  NET_CLIENT_LIST,
  NET_CLIENT_LIST_STACKING,
  NET_ACTIVE_WINDOW,
  NET_WM_NAME,
  NET_WM_PID,
  NET_WM_ICON,
  NET_WM_STATE,
  NET_WM_STATE_HIDDEN,
  NET_WM_STATE_MAXIMIZED_VERT,
  NET_WM_STATE_MAXIMIZED_HORZ,
  NET_WM_STATE_FULLSCREEN,
  NET_WM_STATE_ABOVE,
  NET_WM_WINDOW_TYPE,
  NET_WM_WINDOW_TYPE_NORMAL,
  NET_WM_WINDOW_TYPE_DIALOG,
  NET_WM_WINDOW_TYPE_DOCK,
  NET_WM_WINDOW_TYPE_DESKTOP,
  NET_WM_WINDOW_TYPE_TOOLBAR,
  NET_WM_WINDOW_TYPE_MENU,
  NET_WM_WINDOW_TYPE_UTILITY,
  NET_WM_WINDOW_TYPE_SPLASH,
  NET_WM_WINDOW_TYPE_NOTIFICATION,
  NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
  NET_WM_WINDOW_TYPE_POPUP_MENU,
  NET_WM_WINDOW_TYPE_TOOLTIP,
  NET_WM_WINDOW_TYPE_COMBO,
  NET_WM_WINDOW_TYPE_DND,
  NET_FRAME_EXTENTS,
  NET_MOVERESIZE_WINDOW,
  NET_CLOSE_WINDOW,
  NET_WM_DESKTOP,
  NET_CURRENT_DESKTOP,
  kCount
};

// The extensions the parts use. Present means the server has it and its
// version was negotiated on this connection.
enum class Extension : int { Shm, XTest, Composite, Damage, RandR, XFixes, kCount };

struct ExtensionInfo {
  bool present = false;
  std::uint8_t majorOpcode = 0;
  std::uint8_t firstEvent = 0;
  std::uint8_t firstError = 0;
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
};

// A window property as the server holds it: its type, its format (8, 16 or
// 32 bits per item) and its items as bytes in host order.
struct Property {
  XAtom type = 0;
  std::uint8_t format = 0;
  std::vector<std::uint8_t> data;

  bool empty() const { return data.empty(); }
  // The items of a format-32 property; empty for other formats.
  std::vector<std::uint32_t> Cardinals() const;
  // The bytes of a format-8 property as text.
  std::string Text() const;
};

// An X protocol error of one request, in words: "BadWindow (window 0x1a00003)
// in GetGeometry". `code` is the X error code (3 = BadWindow, 0 = the
// connection was lost).
struct XErrorInfo {
  std::uint8_t code = 0;
  std::uint32_t resource = 0;
  std::string text;
};

class XConnection {
 public:
  // Opens `display` (":1"), or $DISPLAY when empty. Fails with a text when the
  // server cannot be reached or refuses us.
  static Result<std::shared_ptr<XConnection>> Open(std::string_view display = {});

  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* raw() const { return conn_; }
  // The display name it was opened with (":1").
  const std::string& displayName() const { return display_; }
  int screenNumber() const { return screenNumber_; }
  XWindow root() const { return root_; }
  std::uint8_t rootDepth() const { return rootDepth_; }
  std::uint32_t rootVisual() const { return rootVisual_; }
  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }

  XAtom atom(Atom a) const { return atoms_[static_cast<int>(a)]; }
  // Any other atom, interned on first use and remembered; 0 on failure.
  XAtom Intern(std::string_view name);
  // The name of an atom ("" when unknown).
  std::string AtomName(XAtom a);

  const ExtensionInfo& extension(Extension e) const { return ext_[static_cast<int>(e)]; }
  bool has(Extension e) const { return extension(e).present; }

  // True once the server has gone away or closed this connection; a lost
  // connection never comes back (open a new one, see XDisplay).
  bool Lost() const;

  // Reads `property` of `window` (at most `maxLongs` 32-bit units; any type
  // when `type` is 0). A window that does not exist is an error; a property
  // that is not set is an empty Property.
  Result<Property> GetProperty(XWindow window, XAtom property, XAtom type = 0,
                               std::uint32_t maxLongs = 1u << 20);
  // Shorthands over GetProperty for the usual types.
  Result<std::vector<std::uint32_t>> GetCardinals(XWindow window, XAtom property);
  Result<std::optional<std::uint32_t>> GetCardinal(XWindow window, XAtom property);
  // _NET_WM_NAME (UTF-8) when set, else WM_NAME.
  Result<std::string> WindowTitle(XWindow window);

  // Waits for the answer to a request sent with xcb's *_checked form (its
  // sequence number); an X error comes back as the error value, "what"
  // naming the request.
  Result<> Check(unsigned int sequence, std::string_view what);
  // Flushes requests out; false when the connection is lost.
  bool Flush();

  // An X error in words, for texts.
  static std::string DescribeError(std::uint8_t code);

 private:
  XConnection() = default;

  xcb_connection_t* conn_ = nullptr;
  std::string display_;
  int screenNumber_ = 0;
  XWindow root_ = 0;
  std::uint8_t rootDepth_ = 0;
  std::uint32_t rootVisual_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  std::array<XAtom, static_cast<int>(Atom::kCount)> atoms_{};
  std::array<ExtensionInfo, static_cast<int>(Extension::kCount)> ext_{};

  std::mutex internMu_;
  std::vector<std::pair<std::string, XAtom>> interned_;
};

// The text every operation answers while the X server is away.
inline constexpr std::string_view kDisplayGoneText = "the X display is gone";

// The display a part works on: the current connection, reopened after the
// server went away and came back. The loss is logged once ("<who>: X display
// :1 is gone; ..."), the return once, however many parts of the process
// hold an XDisplay of that server.
class XDisplay {
 public:
  // `display` as for XConnection::Open; `who` prefixes the log lines.
  // Reopening is tried at most once per `retryEvery` of `clock`.
  explicit XDisplay(std::string display, std::string who = "x11",
                    const util::Clock& clock = util::SystemClock::Instance(),
                    std::chrono::milliseconds retryEvery = std::chrono::milliseconds(500));

  // Opens the display now; fails as XConnection::Open does.
  Result<> Open();
  // The live connection; when the last one was lost, a reopened one, else
  // kDisplayGoneText (or the open failure).
  Result<std::shared_ptr<XConnection>> Connection();
  // The connection last handed out (may be lost or null); never reopens.
  std::shared_ptr<XConnection> Last() const;
  const std::string& displayName() const { return display_; }
  // How many times a lost connection has been replaced.
  int reconnects() const;

 private:
  std::string display_;
  std::string who_;
  const util::Clock& clock_;
  std::chrono::milliseconds retryEvery_;

  mutable std::mutex mu_;
  std::shared_ptr<XConnection> conn_;
  bool lostLogged_ = false;
  bool everOpen_ = false;
  int reconnects_ = 0;
  util::SysTime lastTry_{};
};

}  // namespace corvane::platform::x11
