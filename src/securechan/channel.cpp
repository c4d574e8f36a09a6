/*
 * Seals and opens the messages of one connection with AES-256-GCM, using a separate key for each
 * direction of the stream and of the datagrams. Stream messages carry no number: both ends count,
 * so they must be opened in the order they were sealed. Datagrams carry their number in front as
 * authenticated data, and the replay window decides whether an arriving number may still be used.
 * A failed open returns kAuthError, while a failed seal ends the process. As each key has its own
 * counter starting at zero, no nonce repeats under a key.
 */
#include "securechan/channel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace corvane::securechan {

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kTagBytes = 16;

void putBigEndian(std::uint8_t* out, std::uint64_t n) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(n);
    n >>= 8;
  }
}

std::uint64_t getBigEndian(const std::uint8_t* in) {
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = n << 8 | in[i];
  return n;
}

// Does not return, so callers need no path for a message that was given a number but could not be
// sealed.
[[noreturn]] void sealFailed(const std::string& why) {
  std::fprintf(stderr, "securechan: sealing failed: %s\n", why.c_str());
  std::abort();
}

}  // namespace

std::array<std::uint8_t, 12> seqNonce(std::uint64_t n) {
  std::array<std::uint8_t, 12> nonce{};
  // The number fills bytes 4 to 11: 258 gives ten zero bytes, then 1 and 2.
  putBigEndian(nonce.data() + 4, n);
  return nonce;
}

Result<std::unique_ptr<Channel>> Channel::Create(const ChannelKeys& keys) {
  std::unique_ptr<Channel> ch(new Channel());
  auto ss = crypto::Aes256Gcm::Create(keys.streamSend.view());
  auto sr = crypto::Aes256Gcm::Create(keys.streamRecv.view());
  auto ds = crypto::Aes256Gcm::Create(keys.datagramSend.view());
  auto dr = crypto::Aes256Gcm::Create(keys.datagramRecv.view());
  for (auto* r : {&ss, &sr, &ds, &dr}) {
    if (!*r) return std::unexpected(r->error());
  }
  ch->streamSend_ = std::move(*ss);
  ch->streamRecv_ = std::move(*sr);
  // The raw key is kept because SealDatagram may have to key further contexts later.
  ch->datagramSendKey_ = keys.datagramSend;
  ch->datagramSealers_.push_back(std::move(*ds));
  ch->datagramRecv_ = std::move(*dr);
  return ch;
}

Channel::~Channel() = default;

crypto::Bytes Channel::Seal(std::uint8_t kind, crypto::ByteView message) {
  return Seal(kind, message, {});
}

crypto::Bytes Channel::Seal(std::uint8_t kind, crypto::ByteView head, crypto::ByteView body) {
  crypto::Bytes out;
  out.reserve(1 + head.size() + body.size() + kTagBytes);
  // Held from reading the counter until it is advanced; two writers seeing the same value would
  // seal different messages under one nonce.
  std::lock_guard lock(sendMu_);
  // 2^64 messages under one key are out of reach: the counter never wraps.
  const auto nonce = seqNonce(streamSendCounter_);
  const std::uint8_t kindByte[1] = {kind};
  if (auto r = streamSend_->SealParts(nonce, {}, {kindByte, head, body}, out); !r) {
    sealFailed(r.error().text);
  }
  ++streamSendCounter_;
  return out;
}

Result<Opened> Channel::Open(crypto::ByteView sealed) {
  Opened opened;
  const auto nonce = seqNonce(streamRecvCounter_);
  // The kind is the first decrypted byte, so an empty result is refused before front() is called.
  if (!streamRecv_->Open(nonce, {}, sealed, opened.message) || opened.message.empty()) {
    return Fail(kAuthError);
  }
  // Advanced before the kind is checked: the sender has used this number too, and both counters
  // must stay in step.
  ++streamRecvCounter_;
  opened.kind = opened.message.front();
  if (opened.kind != kKindText && opened.kind != kKindBinary) return Fail(kAuthError);
  opened.message.erase(opened.message.begin());
  return opened;
}

Result<std::uint8_t> Channel::OpenInto(crypto::ByteView sealed, std::string& message) {
  // kind byte + message + tag
  if (sealed.size() < 1 + kTagBytes) return Fail(kAuthError);
  const auto nonce = seqNonce(streamRecvCounter_);
  // A sealed text of 100 bytes needs 84 here, of which 83 remain once the kind byte is removed.
  message.resize(sealed.size() - kTagBytes);
  auto out = std::span(reinterpret_cast<std::uint8_t*>(message.data()), message.size());
  if (!streamRecv_->OpenInto(nonce, {}, sealed, out)) {
    // The buffer belongs to the caller, so output that did not authenticate is not left in it.
    message.clear();
    return Fail(kAuthError);
  }
  ++streamRecvCounter_;
  const auto kind = static_cast<std::uint8_t>(message.front());
  if (kind != kKindText && kind != kKindBinary) {
    message.clear();
    return Fail(kAuthError);
  }
  message.erase(0, 1);
  return kind;
}

// The caller must hold datagramSendMu_.
std::unique_ptr<crypto::Aes256Gcm> Channel::takeDatagramSealer() {
  if (datagramSealers_.empty()) return nullptr;
  auto sealer = std::move(datagramSealers_.back());
  datagramSealers_.pop_back();
  return sealer;
}

crypto::Bytes Channel::SealDatagram(crypto::ByteView message) {
  std::uint64_t n;
  std::unique_ptr<crypto::Aes256Gcm> sealer;
  {
    std::lock_guard lock(datagramSendMu_);
    // The number is taken under the lock, so parallel calls get different nonces. They may finish
    // in another order, which the receiver's window allows for.
    n = datagramSendCounter_++;
    sealer = takeDatagramSealer();
  }
  if (!sealer) {  // all contexts busy in other threads: key one more
    auto fresh = crypto::Aes256Gcm::Create(datagramSendKey_.view());
    if (!fresh) sealFailed(fresh.error().text);
    sealer = std::move(*fresh);
  }
  std::array<std::uint8_t, kHeaderBytes> header{};
  putBigEndian(header.data(), n);
  crypto::Bytes out;
  out.reserve(kHeaderBytes + message.size() + kTagBytes);
  out.assign(header.begin(), header.end());
  if (auto r = sealer->Seal(seqNonce(n), header, message, out); !r) sealFailed(r.error().text);
  // Returning the context, new ones included, lets the pool grow to the largest number of calls
  // that ran at once.
  std::lock_guard lock(datagramSendMu_);
  datagramSealers_.push_back(std::move(sealer));
  return out;
}

Result<crypto::Bytes> Channel::OpenDatagram(crypto::ByteView sealed) {
  if (sealed.size() < kHeaderBytes + kTagBytes) return Fail(kAuthError);
  const crypto::ByteView header = sealed.first(kHeaderBytes);
  const std::uint64_t n = getBigEndian(header.data());
  // Held across check, decryption and mark, so two copies of one datagram cannot both pass the
  // check.
  std::lock_guard lock(datagramRecvMu_);
  if (!replay_.fresh(n)) return Fail(kAuthError);
  crypto::Bytes message;
  if (!datagramRecv_->Open(seqNonce(n), header, sealed.subspan(kHeaderBytes), message)) {
    return Fail(kAuthError);
  }
  // Marked only after authentication; otherwise a forged high number could move the window past
  // genuine datagrams.
  replay_.mark(n);
  return message;
}

}  // namespace corvane::securechan
