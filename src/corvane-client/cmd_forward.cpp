// corvane-client HOST:PORT forward LOCAL_PORT:REMOTE_PORT
//
// Listens on 127.0.0.1:LOCAL_PORT and carries every accepted connection to
// REMOTE_PORT on the host's loopback as one stream of the host's port
// forwarding, as `ssh -L` does, until SIGINT or SIGTERM. LOCAL_PORT 0 takes
// a free port; the first line of standard output names the one listened on.
//
// One thread: local sockets are non-blocking and watched beside the host's
// connection. Each direction keeps to the stream's credit: the client sends
// no more than the host acknowledged, and acknowledges the host's data once
// the local program has taken it, so a slow local reader slows the service
// down instead of filling memory here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"
#include "protocol/port_data.h"

namespace corvane::cli {

namespace {

namespace msg = protocol::msg;

constexpr std::size_t kWindow = 262144;
constexpr std::size_t kMaxBlock = 16384;
constexpr std::size_t kReadBlocks = 4;
// The host ends a connection that has been silent for 28 s.
constexpr auto kKeepAlive = std::chrono::seconds(10);
// Messages taken in a row before the local sockets are looked at again.
constexpr int kDrainBurst = 32;
// A stream's host data is written out in the middle of a burst once this
// much of it came.
constexpr std::size_t kDeliverEvery = kWindow / 4;

int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gStop = 0;

void onSignal(int sig) {
  gStop = 1;
  const char c = static_cast<char>(sig);
  (void)!write(gSignalPipe[1], &c, 1);
}

// One accepted local connection and its stream.
struct Local {
  int fd = -1;
  bool opened = false;     // the host answered port_opened without error
  bool readEnded = false;  // the local program ended its sending side
  bool hostEnded = false;  // the host closed the stream: flush, then close
  std::size_t credit = kWindow;
  std::deque<protocol::Bytes> out;  // host data the local program has not taken yet
  std::size_t outOff = 0;           // taken from out.front() so far
  std::int64_t taken = 0;           // bytes it took that the host has not heard of
  std::size_t fresh = 0;            // host bytes that came since its last write
};

class Forwarder {
 public:
  Forwarder(client::Session& s, int listenFd, std::int64_t remotePort)
      : s_(s), listen_(listenFd), remotePort_(remotePort) {}
  ~Forwarder() {
    for (auto& [id, l] : locals_) ::close(l.fd);
  }

  int run() {
    lastSend_ = std::chrono::steady_clock::now();
    while (!gStop) {
      bool busy = serviceLocal();
      if (!ok()) break;
      for (int i = 0; i < kDrainBurst && ok(); ++i) {
        auto r = s_.ReadOrFds({}, std::chrono::milliseconds(0));
        if (!r) return fail(r.error().text);
        if (!r->message) break;
        busy = true;
        onMessage(std::move(*r->message));
      }
      deliver();
      if (!ok()) break;
      if (!keepAlive()) break;
      if (busy) continue;
      // Nothing to do at once: wait for the host or for a local socket. A
      // local reader that has not taken everything is looked at again soon.
      std::vector<int> fds = watchedForRead();
      const bool waitingToWrite = std::any_of(
          locals_.begin(), locals_.end(), [](const auto& kv) { return !kv.second.out.empty(); });
      auto r = s_.ReadOrFds(fds, waitingToWrite ? std::chrono::milliseconds(2) : kKeepAlive);
      if (!r) return fail(r.error().text);
      if (r->message) onMessage(std::move(*r->message));
      deliver();
    }
    if (!error_.empty()) return Fail(error_);
    return 0;
  }

 private:
  bool ok() const { return error_.empty(); }
  int fail(const std::string& text) {
    error_ = text;
    return Fail(text);
  }

  bool send(std::string_view type, const protocol::RawJson& payload) {
    if (auto r = s_.Send(type, "", payload); !r) {
      error_ = r.error().text;
      return false;
    }
    lastSend_ = std::chrono::steady_clock::now();
    return true;
  }

  bool keepAlive() {
    if (std::chrono::steady_clock::now() - lastSend_ < kKeepAlive) return true;
    return send(msg::kPing, protocol::RawJson{"{}"});
  }

  std::vector<int> watchedForRead() const {
    std::vector<int> fds = {gSignalPipe[0], listen_};
    for (const auto& [id, l] : locals_) {
      if (wantsRead(l)) fds.push_back(l.fd);
    }
    return fds;
  }
  static bool wantsRead(const Local& l) {
    return l.opened && !l.readEnded && !l.hostEnded && l.credit > 0;
  }

  // One look at the listener and the local sockets without waiting.
  bool serviceLocal() {
    std::vector<pollfd> pfds;
    std::vector<std::string> ids;
    pfds.push_back({.fd = listen_, .events = POLLIN, .revents = 0});
    ids.emplace_back();
    for (const auto& [id, l] : locals_) {
      short ev = 0;
      if (wantsRead(l)) ev |= POLLIN;
      if (!l.out.empty()) ev |= POLLOUT;
      if (ev == 0) continue;
      pfds.push_back({.fd = l.fd, .events = ev, .revents = 0});
      ids.push_back(id);
    }
    if (::poll(pfds.data(), pfds.size(), 0) <= 0) return false;
    bool busy = false;
    if (pfds[0].revents & POLLIN) busy = accept() || busy;
    for (std::size_t i = 1; i < pfds.size() && ok(); ++i) {
      if (pfds[i].revents == 0) continue;
      auto it = locals_.find(ids[i]);
      if (it == locals_.end()) continue;
      busy = true;
      if (pfds[i].revents & POLLOUT) {
        flush(it->first, it->second);
        acknowledge();
      }
      if (locals_.contains(ids[i]) && (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
          wantsRead(it->second)) {
        readLocal(it->first, it->second);
      }
    }
    return busy;
  }

  bool accept() {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string id = "f" + std::to_string(++nextID_);
    locals_[id].fd = fd;
    send(msg::kPortOpen, protocol::RawJson{protocol::ToJson(protocol::PortOpen{id, remotePort_})});
    return true;
  }

  // One read of up to four blocks (within the credit), each sent as a
  // port_data of its own.
  void readLocal(const std::string& id, Local& l) {
    std::vector<std::uint8_t>& buf = readBuf_;
    const ssize_t n = ::recv(l.fd, buf.data(), std::min(buf.size(), l.credit), 0);
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      l.credit -= got;
      for (std::size_t at = 0; at < got && ok(); at += kMaxBlock) {
        const std::span<const std::uint8_t> block(buf.data() + at, std::min(kMaxBlock, got - at));
        send(msg::kPortData, protocol::RawJson{protocol::EncodePortData(id, block)});
      }
    } else if (n == 0) {
      // The local program sent all it had; the answer may still come.
      l.readEnded = true;
      send(msg::kPortClose, protocol::RawJson{protocol::ToJson(protocol::PortClose{id, ""})});
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      send(msg::kPortClose,
           protocol::RawJson{protocol::ToJson(protocol::PortClose{id, std::strerror(errno)})});
      drop(id);
    }
  }

  // Hands the host's data to the local program as far as it takes it;
  // what it took is acknowledged by acknowledge().
  void flush(const std::string& id, Local& l) {
    l.fresh = 0;
    while (!l.out.empty()) {
      std::array<iovec, 32> iov;
      std::size_t n = 0;
      for (auto it = l.out.begin(); it != l.out.end() && n < iov.size(); ++it, ++n) {
        const std::size_t skip = n == 0 ? l.outOff : 0;
        iov[n] = {const_cast<std::uint8_t*>(it->data()) + skip, it->size() - skip};
      }
      const ssize_t w = ::writev(l.fd, iov.data(), static_cast<int>(n));
      if (w < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        if (!l.hostEnded) {
          send(msg::kPortClose,
               protocol::RawJson{protocol::ToJson(protocol::PortClose{id, std::strerror(errno)})});
        }
        drop(id);
        return;
      }
      auto left = static_cast<std::size_t>(w);
      while (left > 0) {
        const std::size_t rest = l.out.front().size() - l.outOff;
        if (left < rest) {
          l.outOff += left;
          return;
        }
        left -= rest;
        l.taken += static_cast<std::int64_t>(l.out.front().size());
        l.out.pop_front();
        l.outOff = 0;
      }
    }
    if (l.hostEnded) drop(id);
  }

  // Writes what came for each stream since the last look, then tells the
  // host what the local programs took.
  void deliver() {
    for (const auto& id : std::exchange(fresh_, {})) {
      auto it = locals_.find(id);
      if (it != locals_.end()) flush(it->first, it->second);
    }
    acknowledge();
  }
  void acknowledge() {
    for (auto& [id, l] : locals_) acknowledge(id, l);
  }
  void acknowledge(const std::string& id, Local& l) {
    if (l.taken == 0 || l.hostEnded) return;
    send(msg::kPortAck, protocol::RawJson{protocol::ToJson(protocol::PortAck{id, l.taken})});
    l.taken = 0;
  }

  void drop(const std::string& id) {
    auto it = locals_.find(id);
    if (it == locals_.end()) return;
    ::close(it->second.fd);
    locals_.erase(it);
  }

  // The message's text becomes the payload's without a copy.
  void onMessage(client::Session::Message&& m) {
    if (!m.text) return;
    auto env = protocol::DecodeEnvelope(std::move(m.data));
    if (!env) return;
    if (env->type == msg::kPortData) {
      auto p = protocol::DecodePortData(env->payload.text);
      if (!p) return;
      auto it = locals_.find(p->stream_id);
      if (it == locals_.end() || p->data.empty()) return;
      // Written once the messages that came together are in (one write and
      // one acknowledgement for all of them), or once a quarter window of
      // the stream came: acknowledging only after a whole window leaves the
      // host without credit, and the connection idle, while it is read.
      Local& l = it->second;
      l.fresh += p->data.size();
      l.out.push_back(std::move(p->data));
      if (l.fresh < kDeliverEvery) {
        fresh_.insert(p->stream_id);
        return;
      }
      fresh_.erase(p->stream_id);
      flush(it->first, l);
      if (auto left = locals_.find(p->stream_id); left != locals_.end()) {
        acknowledge(left->first, left->second);
      }
    } else if (env->type == msg::kPortAck) {
      auto p = protocol::FromJson<protocol::PortAck>(env->payload.text);
      if (!p || p->bytes <= 0) return;
      auto it = locals_.find(p->stream_id);
      if (it == locals_.end()) return;
      it->second.credit = std::min(
          kWindow,
          it->second.credit + static_cast<std::size_t>(std::min<std::int64_t>(p->bytes, kWindow)));
    } else if (env->type == msg::kPortOpened) {
      auto p = protocol::FromJson<protocol::PortOpened>(env->payload.text);
      if (!p) return;
      auto it = locals_.find(p->stream_id);
      if (it == locals_.end()) return;
      if (p->error.empty()) {
        it->second.opened = true;
      } else {
        std::fprintf(stderr, "corvane-client: %s\n", p->error.c_str());
        drop(p->stream_id);
      }
    } else if (env->type == msg::kPortClose) {
      auto p = protocol::FromJson<protocol::PortClose>(env->payload.text);
      if (!p) return;
      auto it = locals_.find(p->stream_id);
      if (it == locals_.end()) return;
      if (!p->error.empty()) {
        std::fprintf(stderr, "corvane-client: %s\n", p->error.c_str());
        drop(p->stream_id);
        return;
      }
      // The service ended: what it sent still goes to the local program.
      it->second.hostEnded = true;
      fresh_.insert(p->stream_id);
    }
  }

  client::Session& s_;
  int listen_;
  std::int64_t remotePort_;
  std::map<std::string, Local> locals_;
  std::set<std::string> fresh_;  // streams with data not yet written locally
  std::vector<std::uint8_t> readBuf_ = std::vector<std::uint8_t>(kReadBlocks * kMaxBlock);
  std::uint64_t nextID_ = 0;
  std::chrono::steady_clock::time_point lastSend_;
  std::string error_;
};

// A listening socket on 127.0.0.1:port; -1 with errno on failure.
int listenLoopback(int port, int& bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

int Forward(const Context& ctx, std::span<const std::string> args) {
  if (args.size() != 1) return 2;
  const auto colon = args[0].find(':');
  if (colon == std::string::npos) return 2;
  const auto local = ParseInt(std::string_view(args[0]).substr(0, colon));
  const auto remote = ParseInt(std::string_view(args[0]).substr(colon + 1));
  if (!local || !remote || *local < 0 || *local > 65535 || *remote < 1 || *remote > 65535) {
    return 2;
  }
  int bound = 0;
  const int lfd = listenLoopback(static_cast<int>(*local), bound);
  if (lfd < 0) {
    return Fail("listen on 127.0.0.1:" + std::to_string(*local) + ": " + std::strerror(errno));
  }
  auto session = ConnectOrReport(ctx);
  if (!session) {
    ::close(lfd);
    return 1;
  }
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(lfd);
    return Fail(std::string("pipe: ") + std::strerror(errno));
  }
  // Every message allocates and frees blocks of some 20 KiB: the heap keeps
  // what it freed instead of giving it back and faulting it in again.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("forwarding 127.0.0.1:%d to port %lld of %s\n", bound,
              static_cast<long long>(*remote), ctx.opts.host.c_str());
  std::fflush(stdout);
  int rc = 0;
  {
    Forwarder f(*session, lfd, *remote);
    rc = f.run();
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  ::close(lfd);
  ::close(gSignalPipe[0]);
  ::close(gSignalPipe[1]);
  return rc;
}

}  // namespace corvane::cli
