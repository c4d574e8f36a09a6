// The providers of a Linux host: the X11 one for a desktop, and the one for
// a host whose display cannot be opened.
#pragma once

#include <memory>
#include <string>

#include "platform/provider.h"

namespace corvane::platform::x11 {

class LogindRunner;

// The X11 desktop of `display` (":0"): its windows with capture, thumbnails,
// focus and resize, input, displays, app icons, the clipboard (text, and
// file lists for pasting), the window mover, the lock
// state through `logind`, and its power actions when `logind` finds this
// process's session at start (else no power part at all). Parts work on
// connections of their own and answer errors while the X server is away;
// they reconnect when it is back. Permissions report a GUI only while the
// display answers.
std::shared_ptr<Provider> NewX11Provider(std::string display, std::unique_ptr<LogindRunner> logind);

// The headless provider with the lock state through `logind`, and, by the
// same rule as the X11 one, its power actions.
std::shared_ptr<Provider> NewLinuxHeadlessProvider(std::unique_ptr<LogindRunner> logind);

}  // namespace corvane::platform::x11
