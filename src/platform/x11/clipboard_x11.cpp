#include "platform/x11/clipboard_x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/x11/x_connection.h"
#include "platform/x11/x_request.h"
#include "util/utf8.h"

namespace corvane::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long an owner may take to answer a conversion, and to hand over each
// piece of an incremental one.
constexpr auto kConvertWait = 1000ms;
constexpr auto kIncrPieceWait = 2000ms;
// A whole read, however its owner paces the pieces: the clipboard's thread
// serves the host's selection too and must not be held longer.
constexpr auto kReadWait = 5000ms;
// An incremental transfer to a requestor that stopped taking pieces is
// dropped after this.
constexpr auto kTransferIdle = 10s;
// Incremental transfers served at once; a request beyond them is refused
// (each holds a copy of the data).
constexpr std::size_t kMaxTransfers = 16;
// Pieces of an incremental transfer we serve; data above kIncrAbove goes
// that way.
constexpr std::size_t kIncrPiece = 64u << 10;
constexpr std::size_t kIncrAbove = 256u << 10;
// One GetProperty reads at most this many 32-bit units.
constexpr std::uint32_t kPropertyLongs = 1u << 20;

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

std::string Trim(std::string_view s) {
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// What the host put on the selection.
struct Owned {
  enum class Kind { kNone, kText, kFiles } kind = Kind::kNone;
  std::string text;
  FileListTexts files;
  xcb_timestamp_t time = XCB_CURRENT_TIME;
};

// An incremental transfer to one requestor.
struct Transfer {
  xcb_window_t requestor = 0;
  xcb_atom_t property = 0;
  xcb_atom_t type = 0;
  std::string data;
  std::size_t offset = 0;
  Clock::time_point last;
};

}  // namespace

class X11Clipboard::Worker {
 public:
  explicit Worker(std::string display)
      : display_(std::move(display), "[corvaned] x11 clipboard"),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { Loop(); });
  }

  ~Worker() {
    Stop();
    if (wake_ >= 0) ::close(wake_);
  }

  void Stop() {
    std::call_once(stopOnce_, [this] {
      {
        std::lock_guard lk(mu_);
        stopping_ = true;
      }
      Wake();
      if (thread_.joinable()) thread_.join();
    });
  }

  // Runs `fn` on the clipboard thread and waits for its answer; `closed` is
  // the answer once the thread has ended.
  template <class T>
  T Run(std::function<T()> fn, T closed) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    auto fut = task->get_future();
    {
      std::lock_guard lk(mu_);
      if (stopped_) return closed;
      tasks_.push_back([task] { (*task)(); });
    }
    Wake();
    return fut.get();
  }

  std::uint64_t sequence() const { return seq_.load(); }

  ClipboardRead Read(std::uint64_t lastSeq) {
    ClipboardRead r{.Text = {}, .Seq = seq_.load(), .Ok = false};
    if (!Connected()) return r;
    auto owner = Reply(*conn_, xcb_get_selection_owner_reply,
                       xcb_get_selection_owner(conn_->raw(), clipboard_), "GetSelectionOwner");
    if (!owner) return r;
    // Every owner change before the answer is in the queue by now.
    DispatchPending();
    const xcb_window_t who = (*owner)->owner;
    if (!conn_->has(Extension::XFixes) && who != lastOwner_) {
      lastOwner_ = who;
      if (who != window_) ++seq_;
    }
    r.Seq = seq_.load();
    if (r.Seq == lastSeq || r.Seq == ownSeq_ || who == XCB_NONE || who == window_) return r;
    std::optional<std::string> text = Convert(utf8_);
    if (!text) {
      text = Convert(XCB_ATOM_STRING);
      if (text) *text = util::Latin1ToUtf8(*text);
    }
    if (!text) return r;
    while (!text->empty() && text->back() == '\0') text->pop_back();
    r.Text = std::move(*text);
    r.Ok = true;
    return r;
  }

  Result<> Write(Owned o) {
    if (!Connected()) return Fail(std::string(kDisplayGoneText));
    o.time = Timestamp();
    xcb_set_selection_owner(conn_->raw(), window_, clipboard_, o.time);
    auto owner = Reply(*conn_, xcb_get_selection_owner_reply,
                       xcb_get_selection_owner(conn_->raw(), clipboard_), "GetSelectionOwner");
    if (!owner) return std::unexpected(owner.error());
    if ((*owner)->owner != window_) return Fail("the X server did not hand over the clipboard");
    // Our own change: numbered now, so that the owner-change event it causes,
    // and any older one still queued, are never taken for another program's.
    ownSeq_ = ++seq_;
    lastOwner_ = window_;
    owned_ = std::move(o);
    DispatchPending();
    return {};
  }

 private:
  void Wake() {
    if (wake_ < 0) return;
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void Loop() {
    while (true) {
      {
        std::lock_guard lk(mu_);
        if (stopping_) break;
      }
      const bool up = Connected();
      RunTasks();
      if (up) {
        DispatchPending();
        ExpireTransfers();
      }
      pollfd fds[2] = {
          {.fd = wake_, .events = POLLIN, .revents = 0},
          {.fd = up ? xcb_get_file_descriptor(conn_->raw()) : -1, .events = POLLIN, .revents = 0}};
      // Nothing is pending after DispatchPending, so the socket tells.
      ::poll(fds, up ? 2 : 1, up ? 1000 : 500);
      std::uint64_t n;
      while (::read(wake_, &n, sizeof n) > 0) {
      }
    }
    // Whatever is still queued, or comes before the flag below, finds no
    // display and answers at once.
    down_ = true;
    conn_.reset();
    for (;;) {
      std::deque<std::function<void()>> left;
      {
        std::lock_guard lk(mu_);
        if (tasks_.empty()) {
          stopped_ = true;
          break;
        }
        left.swap(tasks_);
      }
      for (auto& t : left) t();
    }
  }

  void RunTasks() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lk(mu_);
      now.swap(tasks_);
    }
    for (auto& t : now) t();
  }

  bool Connected() {
    if (down_) return false;
    if (conn_ && !conn_->Lost()) return true;
    if (conn_) {
      // The window and what it owned went with the old connection.
      conn_.reset();
      owned_ = {};
      transfers_.clear();
      window_ = 0;
      ++seq_;
    }
    {
      std::lock_guard lk(mu_);
      if (stopping_) return false;
    }
    auto c = display_.Connection();
    if (!c) return false;
    if (!Setup(*c)) return false;
    if (everUp_) ++seq_;  // what changed while the display was away is not known
    everUp_ = true;
    return true;
  }

  bool Setup(std::shared_ptr<XConnection> c) {
    xcb_connection_t* x = c->raw();
    clipboard_ = c->Intern("CLIPBOARD");
    targets_ = c->Intern("TARGETS");
    text_ = c->Intern("TEXT");
    incr_ = c->Intern("INCR");
    timestamp_ = c->Intern("TIMESTAMP");
    multiple_ = c->Intern("MULTIPLE");
    uriList_ = c->Intern("text/uri-list");
    gnomeFiles_ = c->Intern("x-special/gnome-copied-files");
    prop_ = c->Intern("CORVANE_CLIPBOARD");
    timeProp_ = c->Intern("CORVANE_TIME");
    utf8_ = c->atom(Atom::UTF8_STRING);
    if (clipboard_ == 0 || targets_ == 0 || incr_ == 0 || prop_ == 0 || timeProp_ == 0)
      return false;
    const xcb_window_t w = xcb_generate_id(x);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    auto made = Check(*c,
                      xcb_create_window_checked(x, XCB_COPY_FROM_PARENT, w, c->root(), -10, -10, 1,
                                                1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                                XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask),
                      "CreateWindow");
    if (!made) return false;
    if (c->has(Extension::XFixes)) {
      xcb_xfixes_select_selection_input(
          x, w, clipboard_,
          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    auto owner = Reply(*c, xcb_get_selection_owner_reply, xcb_get_selection_owner(x, clipboard_),
                       "GetSelectionOwner");
    if (!owner) return false;
    lastOwner_ = (*owner)->owner;
    window_ = w;
    maxRequest_ = static_cast<std::size_t>(xcb_get_maximum_request_length(x)) * 4;
    conn_ = std::move(c);
    return true;
  }

  // Waits for the first event that `match` takes, handling every other one
  // meanwhile; null at the deadline or when the connection is lost.
  XPtr<xcb_generic_event_t> WaitFor(const std::function<bool(const xcb_generic_event_t*)>& match,
                                    Clock::duration within) {
    const auto deadline = Clock::now() + within;
    xcb_connection_t* x = conn_->raw();
    xcb_flush(x);
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
        XPtr<xcb_generic_event_t> ev(e);
        if (match(ev.get())) return ev;
        Handle(ev.get());
      }
      if (conn_->Lost()) return nullptr;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{.fd = xcb_get_file_descriptor(x), .events = POLLIN, .revents = 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  void DispatchPending() {
    xcb_connection_t* x = conn_->raw();
    xcb_flush(x);
    while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
      XPtr<xcb_generic_event_t> ev(e);
      Handle(ev.get());
    }
  }

  // A server timestamp for taking the selection: a zero-length append to a
  // property of our window, whose notification carries the time.
  xcb_timestamp_t Timestamp() {
    xcb_change_property(conn_->raw(), XCB_PROP_MODE_APPEND, window_, timeProp_, XCB_ATOM_STRING, 8,
                        0, nullptr);
    auto ev = WaitFor(
        [this](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
          auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
          return p->window == window_ && p->atom == timeProp_;
        },
        kConvertWait);
    if (!ev) return XCB_CURRENT_TIME;
    return reinterpret_cast<xcb_property_notify_event_t*>(ev.get())->time;
  }

  void Handle(const xcb_generic_event_t* e) {
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
      Serve(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
    } else if (type == XCB_SELECTION_CLEAR) {
      auto* c = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
      if (c->selection == clipboard_ && c->owner == window_) owned_ = {};
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
      if (p->state == XCB_PROPERTY_DELETE) Continue(p->window, p->atom);
    } else if (conn_->has(Extension::XFixes) &&
               type ==
                   conn_->extension(Extension::XFixes).firstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
      auto* n = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
      if (n->selection != clipboard_) return;
      if (n->owner != window_ || n->subtype != XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER) {
        ++seq_;
      }
      lastOwner_ = n->owner;
    }
  }

  // ---- serving our selection ----

  // The bytes and type of `target` for what we own; none when we do not
  // offer it.
  std::optional<std::pair<xcb_atom_t, std::string>> DataFor(xcb_atom_t target) const {
    if (owned_.kind == Owned::Kind::kText) {
      if (target == utf8_ || target == text_) return std::pair{utf8_, owned_.text};
      if (target == XCB_ATOM_STRING) {
        return std::pair{xcb_atom_t{XCB_ATOM_STRING}, Utf8ToLatin1(owned_.text)};
      }
    } else if (owned_.kind == Owned::Kind::kFiles) {
      if (target == uriList_) return std::pair{uriList_, owned_.files.uriList};
      if (target == gnomeFiles_) return std::pair{gnomeFiles_, owned_.files.gnomeCopied};
    }
    return std::nullopt;
  }

  std::vector<xcb_atom_t> Targets() const {
    std::vector<xcb_atom_t> t = {targets_, timestamp_};
    if (owned_.kind == Owned::Kind::kText) {
      t.insert(t.end(), {utf8_, text_, xcb_atom_t{XCB_ATOM_STRING}});
    } else {
      t.insert(t.end(), {uriList_, gnomeFiles_});
    }
    return t;
  }

  void Serve(const xcb_selection_request_event_t& req) {
    xcb_connection_t* x = conn_->raw();
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = XCB_NONE;
    // A requestor of the old conventions names no property: use the target.
    const xcb_atom_t prop = req.property != XCB_NONE ? req.property : req.target;
    if (req.selection == clipboard_ && req.owner == window_ && owned_.kind != Owned::Kind::kNone &&
        req.target != multiple_) {
      if (req.target == targets_) {
        auto t = Targets();
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, req.requestor, prop, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(t.size()), t.data());
        n.property = prop;
      } else if (req.target == timestamp_) {
        const std::uint32_t t = owned_.time;
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, req.requestor, prop, XCB_ATOM_INTEGER, 32, 1,
                            &t);
        n.property = prop;
      } else if (auto d = DataFor(req.target)) {
        auto& [type, bytes] = *d;
        if (bytes.size() > IncrAbove() && transfers_.size() >= kMaxTransfers) {
          // Refused: n.property stays None.
        } else if (bytes.size() > IncrAbove()) {
          const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(x, req.requestor, XCB_CW_EVENT_MASK, &mask);
          const auto size = static_cast<std::uint32_t>(bytes.size());
          xcb_change_property(x, XCB_PROP_MODE_REPLACE, req.requestor, prop, incr_, 32, 1, &size);
          std::erase_if(transfers_, [&](const Transfer& t) {
            return t.requestor == req.requestor && t.property == prop;
          });
          transfers_.push_back(Transfer{.requestor = req.requestor,
                                        .property = prop,
                                        .type = type,
                                        .data = std::move(bytes),
                                        .offset = 0,
                                        .last = Clock::now()});
          n.property = prop;
        } else {
          xcb_change_property(x, XCB_PROP_MODE_REPLACE, req.requestor, prop, type, 8,
                              static_cast<std::uint32_t>(bytes.size()), bytes.data());
          n.property = prop;
        }
      }
    }
    xcb_send_event(x, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(x);
  }

  std::size_t IncrAbove() const {
    // Room for the request's own header in one ChangeProperty.
    const std::size_t room = maxRequest_ > 1024 ? maxRequest_ - 1024 : 1024;
    return std::min(kIncrAbove, room);
  }

  // The requestor deleted the property: the next piece, or the empty one
  // that ends the transfer.
  void Continue(xcb_window_t window, xcb_atom_t property) {
    auto it = std::ranges::find_if(transfers_, [&](const Transfer& t) {
      return t.requestor == window && t.property == property;
    });
    if (it == transfers_.end()) return;
    const std::size_t n = std::min(std::min(kIncrPiece, IncrAbove()), it->data.size() - it->offset);
    xcb_change_property(conn_->raw(), XCB_PROP_MODE_REPLACE, window, property, it->type, 8,
                        static_cast<std::uint32_t>(n), it->data.data() + it->offset);
    xcb_flush(conn_->raw());
    it->offset += n;
    it->last = Clock::now();
    if (n == 0) transfers_.erase(it);
  }

  void ExpireTransfers() {
    const auto now = Clock::now();
    std::erase_if(transfers_, [&](const Transfer& t) { return now - t.last > kTransferIdle; });
  }

  // ---- reading another program's selection ----

  struct Prop {
    xcb_atom_t type = XCB_NONE;
    std::string data;
  };

  // Reads our property whole, then deletes it.
  std::optional<Prop> ReadProperty() {
    Prop p;
    std::uint32_t offset = 0;
    for (;;) {
      auto r = Reply(*conn_, xcb_get_property_reply,
                     xcb_get_property(conn_->raw(), 0, window_, prop_, XCB_GET_PROPERTY_TYPE_ANY,
                                      offset, kPropertyLongs),
                     "GetProperty");
      if (!r) return std::nullopt;
      p.type = (*r)->type;
      const int len = xcb_get_property_value_length(r->get());
      if (len > 0) {
        p.data.append(static_cast<const char*>(xcb_get_property_value(r->get())),
                      static_cast<std::size_t>(len));
      }
      if ((*r)->bytes_after == 0 || len <= 0) break;
      if (p.data.size() > kClipboardReadLimit) return std::nullopt;
      offset += static_cast<std::uint32_t>(len / 4);
    }
    xcb_delete_property(conn_->raw(), window_, prop_);
    xcb_flush(conn_->raw());
    return p;
  }

  std::optional<std::string> Convert(xcb_atom_t target) {
    const auto start = Clock::now();
    xcb_delete_property(conn_->raw(), window_, prop_);
    xcb_convert_selection(conn_->raw(), window_, clipboard_, target, prop_, XCB_CURRENT_TIME);
    auto ev = WaitFor(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window_ && n->selection == clipboard_ && n->target == target;
        },
        kConvertWait);
    if (!ev) return std::nullopt;
    if (reinterpret_cast<xcb_selection_notify_event_t*>(ev.get())->property == XCB_NONE) {
      return std::nullopt;
    }
    auto p = ReadProperty();
    if (!p || p->type == XCB_NONE) return std::nullopt;
    if (p->type != incr_) return std::move(p->data);
    // Incremental: our delete of the INCR property asked for the first
    // piece; each piece comes as a new value, an empty one ends it.
    std::string out;
    const auto until = start + kReadWait;
    for (;;) {
      if (Clock::now() >= until) return std::nullopt;
      auto piece = WaitFor(
          [this](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return n->window == window_ && n->atom == prop_ && n->state == XCB_PROPERTY_NEW_VALUE;
          },
          std::min<Clock::duration>(kIncrPieceWait, until - Clock::now()));
      if (!piece) return std::nullopt;
      auto q = ReadProperty();
      if (!q) return std::nullopt;
      if (q->data.empty()) break;
      out += q->data;
      if (out.size() > kClipboardReadLimit) return std::nullopt;
    }
    return out;
  }

  XDisplay display_;
  int wake_ = -1;
  std::thread thread_;
  std::once_flag stopOnce_;

  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool stopped_ = false;

  std::atomic<std::uint64_t> seq_{1};
  // The rest is the thread's own.
  bool down_ = false;
  bool everUp_ = false;
  std::uint64_t ownSeq_ = 0;
  std::shared_ptr<XConnection> conn_;
  xcb_window_t window_ = 0;
  xcb_window_t lastOwner_ = 0;
  std::size_t maxRequest_ = 0;
  Owned owned_;
  std::list<Transfer> transfers_;
  xcb_atom_t clipboard_ = 0, targets_ = 0, text_ = 0, incr_ = 0, timestamp_ = 0, multiple_ = 0,
             uriList_ = 0, gnomeFiles_ = 0, prop_ = 0, timeProp_ = 0, utf8_ = 0;
};

X11Clipboard::X11Clipboard(std::string display)
    : w_(std::make_unique<Worker>(std::move(display))) {}

X11Clipboard::~X11Clipboard() = default;

void X11Clipboard::Close() { w_->Stop(); }

ClipboardRead X11Clipboard::ReadClipboard(std::uint64_t lastSeq) {
  return w_->Run<ClipboardRead>([this, lastSeq] { return w_->Read(lastSeq); },
                                ClipboardRead{.Text = {}, .Seq = w_->sequence(), .Ok = false});
}

Result<> X11Clipboard::WriteClipboard(const std::string& text) {
  Owned o;
  o.kind = Owned::Kind::kText;
  o.text = text;
  return w_->Run<Result<>>([this, o = std::move(o)]() mutable { return w_->Write(std::move(o)); },
                           Fail(std::string(kDisplayGoneText)));
}

Result<> X11Clipboard::WriteClipboardFiles(const std::vector<std::string>& paths) {
  auto files = EncodeFileList(paths);
  if (!files) return std::unexpected(files.error());
  Owned o;
  o.kind = Owned::Kind::kFiles;
  o.files = std::move(*files);
  return w_->Run<Result<>>([this, o = std::move(o)]() mutable { return w_->Write(std::move(o)); },
                           Fail(std::string(kDisplayGoneText)));
}

std::uint64_t X11Clipboard::sequence() const { return w_->sequence(); }

std::string FileUri(std::string_view absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolutePath) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result<FileListTexts> EncodeFileList(const std::vector<std::string>& paths) {
  FileListTexts t;
  t.gnomeCopied = "copy";
  bool any = false;
  for (const auto& raw : paths) {
    std::string p = Trim(raw);
    if (p.empty()) continue;
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    if (!ec) p = abs.lexically_normal().string();
    const std::string uri = FileUri(p);
    t.uriList += uri + "\r\n";
    t.gnomeCopied += "\n" + uri;
    any = true;
  }
  if (!any) return Fail("no file paths for clipboard");
  return t;
}

std::string Utf8ToLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || c >= 0xF8 || i + static_cast<std::size_t>(len) > s.size()) {
      out.push_back('?');
      ++i;
      continue;
    }
    std::uint32_t cp = c & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    i += static_cast<std::size_t>(len);
  }
  return out;
}

}  // namespace corvane::platform::x11
