// Secure channel: sealed stream throughput beside raw AES-256-GCM (the
// anchor: what the channel adds is the kind byte, the counter and its lock),
// and the host's whole key agreement per second beside its classical part
// alone (the anchor for what ML-KEM-768 costs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "anchor.h"
#include "crypto/crypto.h"
#include "securechan/channel.h"
#include "securechan/client.h"
#include "securechan/labels.h"

namespace corvane::securechan {
namespace {

constexpr std::size_t kMessageBytes = 16 * 1024;

template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "bench setup failed: %s\n", r.error().text.c_str());
    std::abort();
  }
  return std::move(*r);
}

crypto::SecretBytes fixedKey(std::uint8_t fill) {
  return crypto::SecretBytes(crypto::Bytes(32, fill));
}

// Anchor: one AES-256-GCM seal of 16 KiB with a reused context.
void BM_RawAesGcmSeal16K(benchmark::State& state) {
  auto aead = must(crypto::Aes256Gcm::Create(fixedKey(1).view()));
  const crypto::Bytes msg(kMessageBytes, 0x42);
  crypto::Bytes out;
  std::uint64_t n = 0;
  for (auto _ : state) {
    out.clear();
    auto r = aead->Seal(seqNonce(n++), {}, msg, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageBytes));
}

void BM_StreamSeal16K(benchmark::State& state) {
  auto ch = must(Channel::Create({fixedKey(1), fixedKey(2), fixedKey(3), fixedKey(4)}));
  const crypto::Bytes msg(kMessageBytes, 0x42);
  for (auto _ : state) {
    auto sealed = ch->Seal(kKindBinary, msg);
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageBytes));
}

// Anchor: seal and open of 16 KiB with raw AES-256-GCM.
void BM_RawAesGcmSealOpen16K(benchmark::State& state) {
  auto tx = must(crypto::Aes256Gcm::Create(fixedKey(1).view()));
  auto rx = must(crypto::Aes256Gcm::Create(fixedKey(1).view()));
  const crypto::Bytes msg(kMessageBytes, 0x42);
  crypto::Bytes sealed, plain;
  std::uint64_t n = 0;
  for (auto _ : state) {
    sealed.clear();
    plain.clear();
    const auto nonce = seqNonce(n++);
    if (!tx->Seal(nonce, {}, msg, sealed) || !rx->Open(nonce, {}, sealed, plain)) {
      state.SkipWithError("raw round trip failed");
      break;
    }
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageBytes));
}

void BM_StreamSealOpen16K(benchmark::State& state) {
  auto host = must(Channel::Create({fixedKey(1), fixedKey(2), fixedKey(3), fixedKey(4)}));
  auto client = must(Channel::Create({fixedKey(2), fixedKey(1), fixedKey(4), fixedKey(3)}));
  const crypto::Bytes msg(kMessageBytes, 0x42);
  for (auto _ : state) {
    auto opened = client->Open(host->Seal(kKindBinary, msg));
    if (!opened) {
      state.SkipWithError("stream round trip failed");
      break;
    }
    benchmark::DoNotOptimize(opened->message.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageBytes));
}

void BM_DatagramSealOpen1200(benchmark::State& state) {
  auto host = must(Channel::Create({fixedKey(1), fixedKey(2), fixedKey(3), fixedKey(4)}));
  auto client = must(Channel::Create({fixedKey(2), fixedKey(1), fixedKey(4), fixedKey(3)}));
  const crypto::Bytes msg(1200, 0x42);  // one WebRTC-sized datagram
  for (auto _ : state) {
    auto opened = client->OpenDatagram(host->SealDatagram(msg));
    if (!opened) {
      state.SkipWithError("datagram round trip failed");
      break;
    }
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
}

// Anchor: seal and open of one 1200-byte datagram with raw AES-256-GCM.
void BM_RawAesGcmSealOpen1200(benchmark::State& state) {
  auto tx = must(crypto::Aes256Gcm::Create(fixedKey(1).view()));
  auto rx = must(crypto::Aes256Gcm::Create(fixedKey(1).view()));
  const crypto::Bytes msg(1200, 0x42);
  crypto::Bytes sealed, plain;
  std::uint64_t n = 0;
  for (auto _ : state) {
    sealed.clear();
    plain.clear();
    const auto nonce = seqNonce(n++);
    if (!tx->Seal(nonce, {}, msg, sealed) || !rx->Open(nonce, {}, sealed, plain)) {
      state.SkipWithError("raw round trip failed");
      break;
    }
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
}

// What a client brings to a handshake, made once.
struct ClientHello {
  std::unique_ptr<Ephemeral> eph = must(NewEphemeral());
  std::string kex = eph->PublicBase64();
  std::string pq = eph->PQPublicBase64();
  crypto::Ed25519KeyPair identity = must(crypto::Ed25519Generate());
};

Transcript baseTranscript(const ClientHello& c) {
  Transcript t;
  t.ClientDeviceID = "bench-client";
  t.ClientPublicKey = "Y2xpZW50IGtleQ==";
  t.ClientKexPublicKey = c.kex;
  t.Nonce = "bm9uY2Ugb2YgdGhlIGJlbmNo";
  t.HostPublicKey = "aG9zdCBrZXk=";
  return t;
}

// The host's whole share of one handshake: an ephemeral from `makeEphemeral`,
// Encapsulate, Derive, and the transcript signed by `sign`.
template <class MakeEphemeral, class Sign>
void hostKeyAgreement(benchmark::State& state, const ClientHello& client,
                      MakeEphemeral makeEphemeral, Sign sign) {
  for (auto _ : state) {
    auto eph = must(makeEphemeral());
    Transcript t = baseTranscript(client);
    t.HostKexPublicKey = eph->PublicBase64();
    t.ClientPQPublicKey = client.pq;
    auto enc = must(eph->Encapsulate(client.pq));
    t.PQCiphertext = enc.ciphertext;
    std::optional<crypto::SecretBytes> secret(std::move(enc.secret));
    auto ch = must(Derive(*eph, client.kex, secret, "", true, t));
    auto sig = must(sign(t));
    benchmark::DoNotOptimize(ch.get());
    benchmark::DoNotOptimize(sig.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// NewHostEphemeral, with the identity key given as raw bytes.
void BM_HostKeyAgreement(benchmark::State& state) {
  ClientHello client;
  hostKeyAgreement(state, client, NewHostEphemeral, [&](const Transcript& t) {
    return SignTranscript(client.identity.privateKey.view(), t);
  });
}

// The same with the host's identity key parsed once (SignTranscript overload).
void BM_HostKeyAgreementParsedIdentity(benchmark::State& state) {
  ClientHello client;
  auto identity = must(crypto::Ed25519PrivateKey::FromPrivate(client.identity.privateKey.view()));
  hostKeyAgreement(state, client, NewHostEphemeral,
                   [&](const Transcript& t) { return SignTranscript(*identity, t); });
}

// Anchor: the same with a client's full ephemeral on the host, whose ML-KEM
// key pair the host never uses (what the host made before NewHostEphemeral).
void BM_HostKeyAgreementFullEphemeral(benchmark::State& state) {
  ClientHello client;
  hostKeyAgreement(state, client, NewEphemeral, [&](const Transcript& t) {
    return SignTranscript(client.identity.privateKey.view(), t);
  });
}

// Anchor: the classical part alone (X25519 key pair, X25519, HKDF, Ed25519).
void BM_HostKeyAgreementClassicalOnly(benchmark::State& state) {
  ClientHello client;
  const auto clientPub = client.eph->PublicBase64();
  for (auto _ : state) {
    auto eph = must(NewHostEphemeral());
    Transcript t = baseTranscript(client);
    t.HostKexPublicKey = eph->PublicBase64();
    auto ch = must(Derive(*eph, clientPub, std::nullopt, "", true, t));
    auto sig = must(SignTranscript(client.identity.privateKey.view(), t));
    benchmark::DoNotOptimize(ch.get());
    benchmark::DoNotOptimize(sig.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Each measured benchmark is followed by its anchor (anchor.h), so the run
// ends with their ratios.
// The channel's four keys from a 68-byte hybrid input: one extract and four
// expands on one context, beside four full HKDF calls.
const crypto::Bytes kIkm(68, 0x42);
const crypto::Bytes kSalt(32, 0x17);
const std::string_view kLabels[] = {kStreamLabelC2H, kStreamLabelH2C, kDatagramLabelC2H,
                                    kDatagramLabelH2C};

void BM_ChannelKeys(benchmark::State& state) {
  std::vector<crypto::ByteView> infos;
  for (auto l : kLabels) infos.push_back(crypto::AsBytes(l));
  for (auto _ : state)
    benchmark::DoNotOptimize(must(crypto::HkdfSha256Keys(kIkm, kSalt, infos, 32)));
}

void BM_ChannelKeysOneHkdfEach(benchmark::State& state) {
  for (auto _ : state) {
    for (auto l : kLabels)
      benchmark::DoNotOptimize(must(crypto::HkdfSha256(kIkm, kSalt, crypto::AsBytes(l), 32)));
  }
}

const bool kRegistered = [] {
  using bench::AnchorName;
  struct Pair {
    const char* name;
    void (*measured)(benchmark::State&);
    const char* anchorWhat;
    void (*anchor)(benchmark::State&);
  };
  const Pair pairs[] = {
      {"securechan/StreamSeal16K", BM_StreamSeal16K, "raw AES-256-GCM seal", BM_RawAesGcmSeal16K},
      {"securechan/StreamSealOpen16K", BM_StreamSealOpen16K, "raw AES-256-GCM seal+open",
       BM_RawAesGcmSealOpen16K},
      {"securechan/DatagramSealOpen1200", BM_DatagramSealOpen1200, "raw AES-256-GCM seal+open",
       BM_RawAesGcmSealOpen1200},
      {"securechan/HostKeyAgreement", BM_HostKeyAgreement, "classical part only",
       BM_HostKeyAgreementClassicalOnly},
      {"securechan/HostKeyAgreement", BM_HostKeyAgreement, "with an unused ML-KEM key pair",
       BM_HostKeyAgreementFullEphemeral},
      {"securechan/ChannelKeys", BM_ChannelKeys, "one HKDF per key", BM_ChannelKeysOneHkdfEach},
      {"securechan/HostKeyAgreementParsedIdentity", BM_HostKeyAgreementParsedIdentity,
       "raw identity key", BM_HostKeyAgreement},
  };
  std::string_view previous;
  for (const auto& p : pairs) {
    // A benchmark with two anchors is listed twice in a row, run once.
    if (p.name != previous) benchmark::RegisterBenchmark(p.name, p.measured);
    previous = p.name;
    benchmark::RegisterBenchmark(AnchorName(p.name, p.anchorWhat).c_str(), p.anchor);
  }
  return true;
}();

}  // namespace
}  // namespace corvane::securechan
