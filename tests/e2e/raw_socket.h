// Plain loopback TCP for tests that speak to the host as an attacker would:
// a socket bound to a chosen 127/8 source address, whole writes, and reads
// that wait at most a given time, so that a host that never answers fails
// the test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::testing {

// An owned socket descriptor.
class RawSocket {
 public:
  RawSocket() = default;
  explicit RawSocket(int fd) : fd_(fd) {}
  RawSocket(RawSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  RawSocket& operator=(RawSocket&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~RawSocket() { reset(); }
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // All of `bytes`, in as few writes as the kernel takes; false on an error
  // (a host that closed the connection, for one).
  bool SendAll(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What arrives within `wait`: appended to `out`; false when the wait passed
  // first, true on data, end of stream or a reset (`closed` says which).
  bool ReadSome(std::string& out, std::chrono::milliseconds wait, bool* closed = nullptr) const {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    int r;
    do r = poll(&p, 1, static_cast<int>(wait.count()));
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    char buf[16384];
    ssize_t n;
    do n = recv(fd_, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    if (closed) *closed = n <= 0;
    return true;
  }

  // Reads until `done(buffer)` holds, the peer closes or `wait` passes in
  // all; answers what was read.
  template <class Done>
  std::string ReadUntil(Done done, std::chrono::milliseconds wait) const {
    using Steady = std::chrono::steady_clock;
    const auto deadline = Steady::now() + wait;
    std::string got;
    while (!done(got)) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      bool closed = false;
      if (left.count() <= 0 || !ReadSome(got, left, &closed) || closed) break;
    }
    return got;
  }

  // True when the peer closed (end of stream or reset) within `wait`; data
  // that arrives first is skipped.
  bool ClosedWithin(std::chrono::milliseconds wait) const {
    using Steady = std::chrono::steady_clock;
    const auto deadline = Steady::now() + wait;
    for (;;) {
      auto left = std::max(std::chrono::milliseconds(0),
                           std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()));
      std::string skipped;
      bool closed = false;
      if (!ReadSome(skipped, left, &closed)) return false;
      if (closed) return true;
    }
  }

  // True when the peer has closed already (no wait).
  bool ClosedNow() const { return ClosedWithin(std::chrono::milliseconds(0)); }

 private:
  int fd_ = -1;
};

// A TCP connection to 127.0.0.1:`port` from `source` (any 127/8 address: the
// loopback interface takes them all); an empty socket on failure.
inline RawSocket ConnectFrom(const std::string& source, int port) {
  RawSocket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return s;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
      bind(s.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return RawSocket();
  }
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &host.sin_addr);
  if (connect(s.fd(), reinterpret_cast<sockaddr*>(&host), sizeof host) != 0) return RawSocket();
  return s;
}

// The status code of the HTTP response at the start of `text`; 0 when there is none.
inline int HttpStatus(std::string_view text) {
  if (!text.starts_with("HTTP/1.1 ") || text.size() < 12) return 0;
  return std::atoi(std::string(text.substr(9, 3)).c_str());
}

// True once `text` holds a whole response head.
inline bool HasHead(const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; }

// One GET of `target` from `source`: the status, or 0 when no answer came
// within `wait`.
inline int GetStatusFrom(const std::string& source, int port, const std::string& target,
                         std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  RawSocket s = ConnectFrom(source, port);
  if (!s || !s.SendAll("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return 0;
  return HttpStatus(s.ReadUntil(HasHead, wait));
}

}  // namespace corvane::testing
