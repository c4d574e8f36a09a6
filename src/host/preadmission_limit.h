// Caps the connections that are not admitted yet (plain HTTP, and WebSockets
// in their handshake), in total and per remote address, so that a flood of
// unauthenticated connections can neither exhaust memory or descriptors nor
// keep the owner's devices out for long.
//
// The values are far above what a household meets: a phone or laptop holds
// at most a few connections open before admission, and a home has tens of
// devices, while each such connection may buffer up to one first message.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::host {

inline constexpr std::size_t kMaxPreAdmissionTotal = 256;
inline constexpr std::size_t kMaxPreAdmissionPerAddress = 32;

class PreAdmissionLimit;

// One counted connection; releases its place when released or destroyed.
class PreAdmissionTicket {
 public:
  PreAdmissionTicket(PreAdmissionTicket&& o) noexcept;
  PreAdmissionTicket& operator=(PreAdmissionTicket&& o) noexcept;
  PreAdmissionTicket(const PreAdmissionTicket&) = delete;
  PreAdmissionTicket& operator=(const PreAdmissionTicket&) = delete;
  ~PreAdmissionTicket() { release(); }
  void release();

 private:
  friend class PreAdmissionLimit;
  PreAdmissionTicket(std::shared_ptr<PreAdmissionLimit> limit, std::string host)
      : limit_(std::move(limit)), host_(std::move(host)) {}
  std::shared_ptr<PreAdmissionLimit> limit_;
  std::string host_;
};

class PreAdmissionLimit : public std::enable_shared_from_this<PreAdmissionLimit> {
 public:
  PreAdmissionLimit(std::size_t total, std::size_t perAddress)
      : total_(total), perAddress_(perAddress) {}

  // A place for one more connection from `host` (IP text), or nullopt when
  // the total or that address is at its cap. Any thread.
  std::optional<PreAdmissionTicket> acquire(const std::string& host);

  std::size_t count() const;

 private:
  friend class PreAdmissionTicket;
  void release(const std::string& host);

  const std::size_t total_, perAddress_;
  mutable std::mutex mu_;
  std::size_t count_ = 0;
  std::map<std::string, std::size_t, std::less<>> byHost_;
};

}  // namespace corvane::host
