#include "hostile_conns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::bench {

struct HostileConnections::Conn {
  enum class Stage { kConnecting, kRequesting, kAwaitingUpgrade, kSending, kHolding, kClosed };
  int fd = -1;
  Stage stage = Stage::kConnecting;
  std::string out;  // what is still to be written in this stage
  std::string in;   // the upgrade answer so far
};

namespace {

using Stage = HostileConnections::Conn::Stage;

std::string upgradeRequest(int port) {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A masked, final text frame header for `announced` payload bytes, then the
// first `sent` of them.
std::string partialFrame(std::size_t announced, std::size_t sent) {
  std::string f;
  f.push_back(static_cast<char>(0x81));
  f.push_back(static_cast<char>(0x80 | 127));
  for (int shift = 56; shift >= 0; shift -= 8)
    f.push_back(static_cast<char>((static_cast<std::uint64_t>(announced) >> shift) & 0xff));
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (std::size_t i = 0; i < sent; ++i) f.push_back(static_cast<char>('{' ^ mask[i % 4]));
  return f;
}

// Writes what it can of c.out; false when the connection failed.
bool flush(HostileConnections::Conn& c) {
  while (!c.out.empty()) {
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.out.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<HostileConnections>> HostileConnections::Open(const HostileOptions& opt) {
  std::unique_ptr<HostileConnections> h(new HostileConnections());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(opt.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = upgradeRequest(opt.port);
  const std::string frame = partialFrame(opt.announcedBytes, opt.sentBytes);

  h->conns_.reserve(static_cast<std::size_t>(opt.connections));
  for (int i = 0; i < opt.connections; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      h->openError_ = std::string("socket: ") + std::strerror(errno);
      break;
    }
    Conn c;
    c.fd = fd;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      h->openError_ = std::string("connect: ") + std::strerror(errno);
      c.stage = Stage::kClosed;
    }
    h->conns_.push_back(std::move(c));
  }
  if (h->conns_.empty()) return Fail("no socket: " + h->openError_);

  const auto deadline = std::chrono::steady_clock::now() + opt.limit;
  std::vector<pollfd> fds;
  std::vector<std::size_t> which;
  for (;;) {
    fds.clear();
    which.clear();
    for (std::size_t i = 0; i < h->conns_.size(); ++i) {
      Conn& c = h->conns_[i];
      short events = 0;
      if (c.stage == Stage::kConnecting || !c.out.empty()) events = POLLOUT;
      if (c.stage == Stage::kAwaitingUpgrade) events = POLLIN;
      if (events == 0) continue;
      fds.push_back({c.fd, events, 0});
      which.push_back(i);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fds.empty() || left.count() <= 0) break;
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Conn& c = h->conns_[which[k]];
      bool alive = true;
      if (c.stage == Stage::kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        alive = err == 0;
        if (alive) {
          ++h->opened_;
          c.stage = Stage::kRequesting;
          c.out = request;
        }
      }
      if (alive && c.stage == Stage::kRequesting) {
        alive = flush(c);
        if (alive && c.out.empty()) c.stage = Stage::kAwaitingUpgrade;
      } else if (alive && c.stage == Stage::kAwaitingUpgrade && (fds[k].revents & POLLIN)) {
        char buf[2048];
        ssize_t got = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        alive = got > 0;
        if (alive) c.in.append(buf, static_cast<std::size_t>(got));
        if (alive && c.in.find("\r\n\r\n") != std::string::npos) {
          alive = c.in.rfind("HTTP/1.1 101", 0) == 0;
          if (alive) {
            ++h->upgraded_;
            c.stage = Stage::kSending;
            c.out = frame;
          }
        }
      } else if (alive && c.stage == Stage::kSending) {
        alive = flush(c);
      }
      if (alive && c.stage == Stage::kSending && c.out.empty()) {
        ++h->fullySent_;
        c.stage = Stage::kHolding;
      }
      if (!alive) c.stage = Stage::kClosed;
    }
  }
  return h;
}

HostileConnections::~HostileConnections() {
  for (auto& c : conns_)
    if (c.fd >= 0) close(c.fd);
}

int HostileConnections::StillOpen() const {
  int open = 0;
  for (const auto& c : conns_) {
    if (c.stage == Stage::kClosed || c.stage == Stage::kConnecting) continue;
    char b;
    ssize_t n = recv(c.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) ++open;
  }
  return open;
}

}  // namespace corvane::bench
