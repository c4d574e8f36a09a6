// A client of corvaned written on the project's own protocol and channel
// code: it pairs or comes back as a trusted peer, then exchanges sealed
// envelopes. Used by the command-line client, the end-to-end tests and the
// benchmarks. Blocking; one Session per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "auth/handshake_records.h"
#include "devicechain/record.h"
#include "protocol/envelope.h"
#include "util/error.h"

namespace corvane::auth {
struct Identity;
}

namespace corvane::client {

struct Options {
  std::string host = "127.0.0.1";
  int port = 7890;
  // Where the client keeps its own device identity (identity.json).
  std::filesystem::path configDir;
  std::string pin;
  std::string deviceName;  // empty: the identity's name
  bool offerPQ = true;
  bool peek = false;
  bool askApproval = false;
  std::uint64_t chainSeq = 0;
  std::string chainHead;
  std::vector<devicechain::Record> helloChainTail;
  std::vector<devicechain::Record> authChainTail;
  std::chrono::milliseconds timeout{10000};
  // The source address to connect from; empty: the system's choice.
  std::string localAddress;
  // Called with the verified challenge before it is answered, on the
  // calling thread (tests hold handshakes open at that point with it).
  std::function<void(const protocol::HelloChallenge&)> onChallenge;
};

// Why a connection did not get in: the host's error message, or a local fault.
struct Refusal {
  std::string code;     // the "error" code, empty for a local or transport failure
  std::string message;  // its text
  // The challenge, when the host sent one before refusing.
  std::optional<protocol::HelloChallenge> challenge;
};

class Device;
class Transport;

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects and runs the handshake. On refusal the error text is
  // "CODE: MESSAGE" (see LastRefusal for the parts).
  // `opts.configDir` names the device, loaded anew for this one connection.
  static Result<std::unique_ptr<Session>> Connect(const Options& opts, Refusal* refusal = nullptr);
  // The same as `device`, loaded once by the caller (opts.configDir is not
  // read): no identity or known-hosts file is read, and the known hosts are
  // written only when this host is new to the device.
  static Result<std::unique_ptr<Session>> Connect(Device& device, const Options& opts,
                                                  Refusal* refusal = nullptr);

  const protocol::HelloChallenge& challenge() const { return challenge_; }
  const protocol::HelloAck& ack() const { return ack_; }
  const std::string& deviceID() const { return deviceID_; }

  Result<> Send(std::string_view type, std::string_view requestId,
                const protocol::RawJson& payload);
  // Sends raw bytes as one binary WebSocket message, bypassing the channel.
  Result<> SendUnsealed(std::string_view bytes, bool text);
  // The next message: an envelope (kind text) or a media frame (binary).
  struct Message {
    bool text = true;
    std::string data;
  };
  Result<Message> Read(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // The next envelope, skipping media frames.
  Result<protocol::Envelope> ReadEnvelope(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // For a client that reads and types at once on its one thread (an
  // interactive terminal): waits up to `timeout` for the next message or
  // for one of `fds` (standard input, a signal pipe) to become readable.
  // A message still on its way is not lost; the next read of either kind
  // gets it. Answers the message, if one came, and the readable descriptors.
  struct Ready {
    std::optional<Message> message;
    std::vector<int> fds;
  };
  Result<Ready> ReadOrFds(std::span<const int> fds, std::chrono::milliseconds timeout);
  // Sends a request and waits for the envelope carrying its request id.
  Result<protocol::Envelope> Request(std::string_view type, std::string_view requestId,
                                     const protocol::RawJson& payload);

 private:
  Session() = default;
  // A frame from the host (its text flag and bytes) as the message it
  // carries, opened by the channel once there is one.
  Result<Message> openFrame(bool text, std::string data);
  std::unique_ptr<Transport> t_;
  struct Sealer;
  std::unique_ptr<Sealer> sealer_;
  protocol::HelloChallenge challenge_;
  protocol::HelloAck ack_;
  std::string deviceID_;
  std::chrono::milliseconds timeout_{10000};
};

// The client's own device identity in `configDir` (created on first use).
Result<auth::Identity> LoadClientIdentity(const std::filesystem::path& configDir);

// One plain HTTP GET, for "/api/v1/info".
Result<std::string> HttpGet(const std::string& host, int port, const std::string& target);

}  // namespace corvane::client
