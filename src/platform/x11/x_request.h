// Helpers for xcb requests, for the X11 provider's own sources only (this
// header includes xcb).
//
//   auto geo = Reply(c, xcb_get_geometry_reply, xcb_get_geometry(c.raw(), w),
//                    "GetGeometry");
//   if (!geo) return std::unexpected(geo.error());
//   (*geo)->width ...
//
// A request that fails comes back as the error value, never as a process
// exit or an event in someone's queue.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/x11/x_connection.h"

namespace corvane::platform::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XPtr = std::unique_ptr<T, FreeDeleter>;

// "BadWindow (resource 0x1a00003) in GetGeometry"; the connection's loss
// when `err` is null.
std::string ErrorText(const xcb_generic_error_t* err, std::string_view what);

// Waits for the reply of `cookie`; an X error or a lost connection is the
// error value.
template <class ReplyFn, class Cookie>
auto Reply(XConnection& c, ReplyFn fn, Cookie cookie, std::string_view what)
    -> Result<XPtr<std::remove_pointer_t<decltype(fn(c.raw(), cookie, nullptr))>>> {
  using R = std::remove_pointer_t<decltype(fn(c.raw(), cookie, nullptr))>;
  xcb_generic_error_t* err = nullptr;
  R* r = fn(c.raw(), cookie, &err);
  if (r == nullptr) {
    XPtr<xcb_generic_error_t> e(err);
    return Fail(ErrorText(e.get(), what));
  }
  std::free(err);
  return XPtr<R>(r);
}

// The X error code of a failed reply, for callers that tell BadWindow from
// the rest: the helpers above keep only the text.
template <class ReplyFn, class Cookie>
auto ReplyOrCode(XConnection& c, ReplyFn fn, Cookie cookie, std::uint8_t* code)
    -> XPtr<std::remove_pointer_t<decltype(fn(c.raw(), cookie, nullptr))>> {
  using R = std::remove_pointer_t<decltype(fn(c.raw(), cookie, nullptr))>;
  xcb_generic_error_t* err = nullptr;
  R* r = fn(c.raw(), cookie, &err);
  *code = r == nullptr ? (err ? err->error_code : 0) : 0;
  std::free(err);
  return XPtr<R>(r);
}

// The answer to a GetProperty request as a Property (see XConnection's
// GetProperty), so that callers may send many before waiting for the first.
Result<Property> PropertyReply(XConnection& c, xcb_get_property_cookie_t cookie);

// Checks a request sent with its *_checked form.
inline Result<> Check(XConnection& c, xcb_void_cookie_t cookie, std::string_view what) {
  return c.Check(cookie.sequence, what);
}

}  // namespace corvane::platform::x11
