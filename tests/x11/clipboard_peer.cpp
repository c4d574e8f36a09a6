#include "x11/clipboard_peer.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace corvane::testing {
namespace {

constexpr std::size_t kIncrAbove = 64u << 10;
constexpr std::size_t kPiece = 16u << 10;
constexpr int kWaitMs = 5000;

template <class T>
struct Freed {
  T* p;
  explicit Freed(T* q) : p(q) {}
  ~Freed() { std::free(p); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
};

xcb_atom_t Intern(xcb_connection_t* c, const std::string& name) {
  Freed r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
  return r.p ? r.p->atom : XCB_NONE;
}

std::string AtomName(xcb_connection_t* c, xcb_atom_t a) {
  Freed r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
  if (!r.p) return {};
  return std::string(xcb_get_atom_name_name(r.p),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(r.p)));
}

xcb_window_t MakeWindow(xcb_connection_t* c) {
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  return w;
}

// The next event of `c` within kWaitMs; null at the deadline.
xcb_generic_event_t* NextEvent(xcb_connection_t* c) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    if (xcb_generic_event_t* e = xcb_poll_for_event(c)) return e;
    if (xcb_connection_has_error(c)) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return nullptr;
    pollfd p{.fd = xcb_get_file_descriptor(c), .events = POLLIN, .revents = 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace

struct ClipboardPeer::Impl {
  xcb_connection_t* owner = nullptr;  // serves, on `thread`
  xcb_connection_t* reader = nullptr;
  xcb_window_t ownerWin = 0, readerWin = 0;
  xcb_atom_t clipboard = 0, targets = 0, incr = 0, prop = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  bool lastIncremental = false;

  std::mutex mu;
  std::map<xcb_atom_t, std::string> offered;
  // The request that took the selection last: a SelectionClear numbered
  // before it is of an older ownership (its event may still be queued when
  // Own returns) and must not end this one.
  std::uint32_t ownedSince = 0;
  struct Transfer {
    xcb_window_t w;
    xcb_atom_t prop, type;
    std::string data;
    std::size_t off;
  };
  std::vector<Transfer> transfers;

  void Serve() {
    while (!stop) {
      pollfd p{.fd = xcb_get_file_descriptor(owner), .events = POLLIN, .revents = 0};
      ::poll(&p, 1, 50);
      while (xcb_generic_event_t* e = xcb_poll_for_event(owner)) {
        Handle(e);
        std::free(e);
      }
      if (xcb_connection_has_error(owner)) return;
    }
  }

  void Handle(xcb_generic_event_t* e) {
    std::lock_guard lk(mu);
    const auto type = e->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
      auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
      xcb_selection_notify_event_t n{};
      n.response_type = XCB_SELECTION_NOTIFY;
      n.time = r->time;
      n.requestor = r->requestor;
      n.selection = r->selection;
      n.target = r->target;
      n.property = XCB_NONE;
      if (r->target == targets) {
        std::vector<xcb_atom_t> list{targets};
        for (auto& [a, d] : offered) list.push_back(a);
        xcb_change_property(owner, XCB_PROP_MODE_REPLACE, r->requestor, r->property, XCB_ATOM_ATOM,
                            32, static_cast<std::uint32_t>(list.size()), list.data());
        n.property = r->property;
      } else if (auto it = offered.find(r->target); it != offered.end()) {
        if (it->second.size() > kIncrAbove) {
          const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(owner, r->requestor, XCB_CW_EVENT_MASK, &mask);
          const auto size = static_cast<std::uint32_t>(it->second.size());
          xcb_change_property(owner, XCB_PROP_MODE_REPLACE, r->requestor, r->property, incr, 32, 1,
                              &size);
          transfers.push_back({r->requestor, r->property, it->first, it->second, 0});
        } else {
          xcb_change_property(owner, XCB_PROP_MODE_REPLACE, r->requestor, r->property, it->first, 8,
                              static_cast<std::uint32_t>(it->second.size()), it->second.data());
        }
        n.property = r->property;
      }
      xcb_send_event(owner, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&n));
      xcb_flush(owner);
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
      if (p->state != XCB_PROPERTY_DELETE) return;
      for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->w != p->window || it->prop != p->atom) continue;
        const std::size_t n = std::min(kPiece, it->data.size() - it->off);
        xcb_change_property(owner, XCB_PROP_MODE_REPLACE, it->w, it->prop, it->type, 8,
                            static_cast<std::uint32_t>(n), it->data.data() + it->off);
        xcb_flush(owner);
        it->off += n;
        if (n == 0) transfers.erase(it);
        return;
      }
    } else if (type == XCB_SELECTION_CLEAR) {
      if (e->full_sequence >= ownedSince) offered.clear();
    }
  }

  // Reads the reader's property whole and deletes it.
  bool ReadProp(xcb_atom_t* type, std::string* out) {
    Freed r(xcb_get_property_reply(
        reader,
        xcb_get_property(reader, 1, readerWin, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24),
        nullptr));
    if (!r.p) return false;
    *type = r.p->type;
    out->assign(static_cast<const char*>(xcb_get_property_value(r.p)),
                static_cast<std::size_t>(xcb_get_property_value_length(r.p)));
    xcb_flush(reader);
    return true;
  }
};

Result<std::unique_ptr<ClipboardPeer>> ClipboardPeer::Open(const std::string& display) {
  std::unique_ptr<ClipboardPeer> p(new ClipboardPeer());
  p->impl_ = std::make_unique<Impl>();
  Impl& m = *p->impl_;
  m.owner = xcb_connect(display.c_str(), nullptr);
  m.reader = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(m.owner) || xcb_connection_has_error(m.reader)) {
    return Fail("cannot open " + display);
  }
  m.clipboard = Intern(m.reader, "CLIPBOARD");
  m.targets = Intern(m.reader, "TARGETS");
  m.incr = Intern(m.reader, "INCR");
  m.prop = Intern(m.reader, "PEER_SELECTION");
  m.ownerWin = MakeWindow(m.owner);
  m.readerWin = MakeWindow(m.reader);
  m.thread = std::thread([&m] { m.Serve(); });
  return p;
}

ClipboardPeer::~ClipboardPeer() {
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->owner) xcb_disconnect(impl_->owner);
  if (impl_->reader) xcb_disconnect(impl_->reader);
}

void ClipboardPeer::StopServing() {
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
}

void ClipboardPeer::CloseOwner() {
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  xcb_disconnect(impl_->owner);
  impl_->owner = nullptr;
  // Once the server has noticed, nobody owns the selection.
  Freed r(xcb_get_selection_owner_reply(
      impl_->reader, xcb_get_selection_owner(impl_->reader, impl_->clipboard), nullptr));
}

Result<> ClipboardPeer::Own(std::map<std::string, std::string> targets) {
  Impl& m = *impl_;
  std::map<xcb_atom_t, std::string> offered;
  for (auto& [name, data] : targets) offered[Intern(m.reader, name)] = std::move(data);
  {
    std::lock_guard lk(m.mu);
    m.offered = std::move(offered);
    m.ownedSince =
        xcb_set_selection_owner(m.owner, m.ownerWin, m.clipboard, XCB_CURRENT_TIME).sequence;
    xcb_flush(m.owner);
  }
  // The owner's own round trip: the server has made the change when it answers.
  Freed r(xcb_get_selection_owner_reply(m.owner, xcb_get_selection_owner(m.owner, m.clipboard),
                                        nullptr));
  if (!r.p || r.p->owner != m.ownerWin) return Fail("the peer did not become the owner");
  return {};
}

Result<std::pair<std::string, std::string>> ClipboardPeer::Read(const std::string& target) {
  Impl& m = *impl_;
  const xcb_atom_t t = Intern(m.reader, target);
  xcb_delete_property(m.reader, m.readerWin, m.prop);
  xcb_convert_selection(m.reader, m.readerWin, m.clipboard, t, m.prop, XCB_CURRENT_TIME);
  xcb_flush(m.reader);
  for (;;) {
    Freed e(NextEvent(m.reader));
    if (!e.p) return Fail("no answer to " + target);
    if ((e.p->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e.p);
    if (n->property == XCB_NONE) return Fail("the owner refused " + target);
    break;
  }
  xcb_atom_t type = 0;
  std::string data;
  if (!m.ReadProp(&type, &data)) return Fail("no property");
  m.lastIncremental = type == m.incr;
  if (type == m.incr) {
    std::string all;
    xcb_atom_t pieceType = 0;
    for (;;) {
      Freed e(NextEvent(m.reader));
      if (!e.p) return Fail("an incremental piece did not come");
      if ((e.p->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e.p);
      if (p->atom != m.prop || p->state != XCB_PROPERTY_NEW_VALUE) continue;
      std::string piece;
      if (!m.ReadProp(&pieceType, &piece)) return Fail("no piece");
      if (piece.empty()) break;
      all += piece;
    }
    return std::pair{AtomName(m.reader, pieceType), all};
  }
  return std::pair{AtomName(m.reader, type), data};
}

bool ClipboardPeer::lastReadIncremental() const { return impl_->lastIncremental; }

Result<std::vector<std::string>> ClipboardPeer::Targets() {
  auto r = Read("TARGETS");
  if (!r) return std::unexpected(r.error());
  std::vector<std::string> out;
  const std::string& d = r->second;
  for (std::size_t i = 0; i + 4 <= d.size(); i += 4) {
    xcb_atom_t a;
    std::memcpy(&a, d.data() + i, 4);
    out.push_back(AtomName(impl_->reader, a));
  }
  return out;
}

}  // namespace corvane::testing
