// The sealed channel of one connection: four AES-256-GCM keys agreed by the
// handshake, ordered stream messages and unordered datagrams with a replay
// window.
//
// Threads: Seal may be called from several writers at once (the send lock
// orders the counter; callers write the sealed bytes in the order they got
// them, under their own write lock). Open has exactly one caller at a time
// (the connection's reader) and takes no lock. SealDatagram runs in parallel;
// OpenDatagram is serialised by its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "securechan/ephemeral.h"
#include "securechan/labels.h"
#include "securechan/replay_window.h"
#include "securechan/transcript.h"
#include "util/error.h"

namespace corvane::securechan {

// 12-byte nonce: four zero bytes, then n big-endian.
std::array<std::uint8_t, 12> seqNonce(std::uint64_t n);

struct Opened {
  std::uint8_t kind = 0;  // kKindText or kKindBinary
  crypto::Bytes message;
};

// The four keys of one side, already split by direction.
struct ChannelKeys {
  crypto::SecretBytes streamSend, streamRecv, datagramSend, datagramRecv;
};

class Channel {
 public:
  static Result<std::unique_ptr<Channel>> Create(const ChannelKeys& keys);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // AES-256-GCM of (kind, message) with the next sending number, and its tag.
  // Sealing under a valid key cannot fail short of OpenSSL itself failing,
  // which ends the process rather than send a message out of sequence.
  crypto::Bytes Seal(std::uint8_t kind, crypto::ByteView message);
  // The same for a message given as two pieces, sealed as their
  // concatenation without building it (a media frame's header and picture).
  crypto::Bytes Seal(std::uint8_t kind, crypto::ByteView head, crypto::ByteView body);
  // The next message in order, or kAuthError. A message that fails to
  // authenticate leaves the receiving number as it was; one whose kind byte
  // is unknown has used its number.
  Result<Opened> Open(crypto::ByteView sealed);
  // The same, with the message written into `message` (replacing what it
  // held), so that a large message is held once; answers the kind.
  Result<std::uint8_t> OpenInto(crypto::ByteView sealed, std::string& message);

  // 8-byte big-endian number, then the sealed message (the number is the
  // additional data): 24 bytes longer than `message`.
  crypto::Bytes SealDatagram(crypto::ByteView message);
  // The message of a datagram not seen before and not older than the 4096
  // numbers below the highest accepted; else kAuthError, nothing changed.
  Result<crypto::Bytes> OpenDatagram(crypto::ByteView sealed);

 private:
  Channel() = default;
  std::unique_ptr<crypto::Aes256Gcm> takeDatagramSealer();

  std::mutex sendMu_;
  std::unique_ptr<crypto::Aes256Gcm> streamSend_;
  std::uint64_t streamSendCounter_ = 0;
  std::unique_ptr<crypto::Aes256Gcm> streamRecv_;
  std::uint64_t streamRecvCounter_ = 0;

  // Datagram sealing runs outside its lock, and one cipher context serves
  // one call at a time: idle contexts wait in a pool, a new one is keyed
  // only when all are in use.
  crypto::SecretBytes datagramSendKey_;
  std::mutex datagramSendMu_;
  std::uint64_t datagramSendCounter_ = 0;
  std::vector<std::unique_ptr<crypto::Aes256Gcm>> datagramSealers_;

  std::unique_ptr<crypto::Aes256Gcm> datagramRecv_;
  std::mutex datagramRecvMu_;
  replayWindow replay_;
};

// The key schedule. `mlkemSecret` must be given exactly when the transcript
// carries both post-quantum texts; `pairingCode` is mixed in when not empty.
// The host passes isHost = true; the client's side swaps the directions.
Result<std::unique_ptr<Channel>> Derive(const Ephemeral& ephemeral, std::string_view peerX25519,
                                        const std::optional<crypto::SecretBytes>& mlkemSecret,
                                        std::string_view pairingCode, bool isHost,
                                        const Transcript& transcript);

}  // namespace corvane::securechan
