// The connection handshake: four messages that identify the device, decide
// whether it may come in, agree the channel keys over one signed transcript
// and admit it with the whole state of the host.
//
// It runs on the connection's loop. Work that writes the trust store (with
// fsync) or waits for the owner's approval runs on the task pool; checks
// that only read run inline.
#include "host/secure_handshake.h"

#include "auth/handshake_records.h"
#include "auth/store.h"
#include "auth/verify.h"
#include "conn/pool_await.h"
#include "conn/services.h"
#include "host/admission.h"
#include "host/conn_log.h"
#include "protocol/envelope.h"
#include "protocol/json.h"
#include "securechan/channel.h"
#include "securechan/ephemeral.h"
#include "util/log.h"
#include "util/log_limit.h"
#include "util/quote.h"

namespace corvane::host {

namespace asio = boost::asio;
namespace msg = protocol::msg;
using util::QuoteUntrusted;

namespace {

constexpr std::size_t kMaxChainTail = 64;

class SecureHandshake final : public Handshake {
 public:
  explicit SecureHandshake(HandshakeDeps deps) : d_(std::move(deps)), log_(*d_.clock) {}
  asio::awaitable<std::optional<Admitted>> perform(HandshakeConn& c) override;

  const HandshakeDeps& deps() const { return d_; }
  // Lines that unauthenticated peers cause are limited in rate.
  util::LogLimiter& log() { return log_; }

 private:
  HandshakeDeps d_;
  util::LogLimiter log_;
};

// One run of the handshake on one connection.
class Run {
 public:
  Run(SecureHandshake& hs, HandshakeConn& c)
      : hs_(hs), d_(hs.deps()), c_(c), store_(*d_.store), adm_(*d_.admission) {}
  asio::awaitable<std::optional<Admitted>> go();

 private:
  asio::awaitable<std::optional<Admitted>> refuse(std::string_view rid, std::string_view code,
                                                  std::string_view message) {
    (void)co_await c_.sendSyncError(rid, code, message);
    co_return std::nullopt;
  }
  // Offers chain records; answers whether the chain grew.
  bool offerChain(const std::vector<devicechain::Record>& tail);
  struct Refusal {
    std::string code;
    std::string text;
  };
  // The proof of step 15 and the pin of step 16; blocking when it writes
  // the trust store or asks the owner. Answers the refusal, if any.
  std::optional<Refusal> prove(const protocol::HelloAuth& auth, const std::string& hashText,
                               const std::string& approvalCode);
  std::string who() const { return QuoteUntrusted(hello_.device_name); }

  SecureHandshake& hs_;
  const HandshakeDeps& d_;
  HandshakeConn& c_;
  auth::Store& store_;
  Admission& adm_;
  protocol::HelloRequest hello_;
  securechan::Transcript tr_;
  bool known_ = false;
  bool networkPeer_ = false;
  std::string reason_ = "not on the tailnet";
  bool approval_ = false;
  // The guess this challenge reserved, when it mixes a pairing code in.
  std::optional<auth::PairingAttempt> attempt_;
};

bool Run::offerChain(const std::vector<devicechain::Record>& tail) {
  auto ext = store_.ExtendAccountChain(tail);
  if (ext.grew && d_.chainGrew) d_.chainGrew();
  if (!ext.status) {
    util::LogfLimited(hs_.log(), "account chain from {} not taken: {}",
                      QuoteUntrusted(hello_.device_id), ext.status.error().text);
  }
  return ext.grew;
}

std::optional<Run::Refusal> Run::prove(const protocol::HelloAuth& auth, const std::string& hashText,
                                       const std::string& approvalCode) {
  const std::string failed = protocol::code::kAuthFailed;
  if (networkPeer_ || approval_) {
    auto v =
        auth::VerifyDeviceSignature(hello_.device_id, hello_.public_key, hashText, auth.signature);
    if (!v) return Refusal{failed, v.error().text};
    if (approval_) {
      auto [yes, text] = adm_.askPairing(hello_.device_id, hello_.device_name, approvalCode);
      if (!yes) return Refusal{protocol::code::kPairingDenied, text};
    }
    if (auto t = store_.TrustApproved(hello_.device_id, hello_.device_name, hello_.public_key);
        !t) {
      return Refusal{failed, t.error().text};
    }
    if (networkPeer_) adm_.noteTailnetPeer(hello_.device_id, hello_.public_key);
  } else {
    auto pin = auth.pin;
    auto v = store_.VerifyAndAuthenticate(hello_.device_id, hello_.device_name, hello_.public_key,
                                          hashText, auth.signature, pin,
                                          attempt_ ? &*attempt_ : nullptr);
    crypto::Cleanse(pin.data(), pin.size());
    if (!v) return Refusal{failed, v.error().text};
  }
  if (tr_.PQ() && !store_.PQPinned(hello_.device_id)) store_.PinPQ(hello_.device_id);
  return std::nullopt;
}

asio::awaitable<std::optional<Admitted>> Run::go() {
  // 1-2. hello (the connection set the 20 s deadline)
  auto first = co_await c_.readMessage();
  if (!first || first->kind != kKindText) co_return std::nullopt;
  auto env = protocol::DecodeEnvelope(first->data);
  if (!env || env->type != msg::kHello) co_return std::nullopt;
  auto hello = protocol::FromJson<protocol::HelloRequest>(env->payload.text);
  if (!hello || hello->device_id.empty() || hello->public_key.empty()) {
    co_return co_await refuse("", protocol::code::kInvalidHello, "missing device_id or public_key");
  }
  hello_ = std::move(*hello);
  const std::string rid = env->request_id;
  const std::string remote = c_.remoteAddr();

  // 3-4.
  if (hello_.kex_public_key.empty()) {
    co_return co_await refuse(rid, protocol::code::kClientOutdated,
                              protocol::text::kClientOutdated);
  }
  if (store_.IsSelf(hello_.device_id, hello_.public_key)) {
    co_return co_await refuse(rid, protocol::code::kSelfConnect, protocol::text::kSelfConnect);
  }

  // 5. nonce, ephemeral, transcript
  auto nonce = auth::NewChallengeNonce();
  if (!nonce) co_return std::nullopt;
  auto eph = securechan::NewHostEphemeral();
  if (!eph) co_return std::nullopt;
  tr_.ClientDeviceID = hello_.device_id;
  tr_.ClientPublicKey = hello_.public_key;
  tr_.ClientKexPublicKey = hello_.kex_public_key;
  tr_.Nonce = *nonce;
  tr_.HostPublicKey = d_.publicKeyText;
  tr_.HostKexPublicKey = (*eph)->PublicBase64();

  // 6. post-quantum
  std::optional<crypto::SecretBytes> pqSecret;
  if (!hello_.pq_kex_public_key.empty()) {
    auto enc = (*eph)->Encapsulate(hello_.pq_kex_public_key);
    if (!enc) co_return co_await refuse(rid, protocol::code::kInvalidHello, enc.error().text);
    tr_.ClientPQPublicKey = hello_.pq_kex_public_key;
    tr_.PQCiphertext = enc->ciphertext;
    pqSecret = std::move(enc->secret);
  } else if (store_.PQPinned(hello_.device_id)) {
    co_return co_await refuse(rid, protocol::code::kPQRequired, protocol::text::kPQRequired);
  }

  // 7. chain tail of the hello (the chain file is written: on the pool)
  if (!hello_.chain_tail.empty() && hello_.chain_tail.size() <= kMaxChainTail) {
    auto offer = [this] { return offerChain(hello_.chain_tail); };
    (void)co_await conn::awaitOnPool(*d_.pool, offer);
  }

  // 8. identity
  if (adm_.trustedNow(hello_.device_id, hello_.public_key)) {
    known_ = true;
  } else if (auto wg = d_.wireguardOwner ? d_.wireguardOwner(remote) : std::nullopt) {
    util::Logf("[corvaned] {} is this computer's WireGuard peer {}", who(), *wg);
    known_ = networkPeer_ = true;
    reason_ = "WireGuard " + *wg;
  } else if (auto ts = d_.tailnetOwner ? d_.tailnetOwner(remote) : std::nullopt) {
    reason_ = ts->login;
    if (ts->sameAccount) {
      util::Logf("[corvaned] {} ({}) is on this computer's Tailscale account", who(), ts->login);
      known_ = networkPeer_ = true;
    }
  }

  // 9. gate
  bool chainWanted =
      hello_.chain_tail.empty() && store_.ChainWants(hello_.chain_seq, hello_.chain_head);
  bool mayAsk = hello_.ask_approval && adm_.canAskPairing(hello_.device_id, remote);
  auto [accountOK, pairingOK] = adm_.access();
  (void)accountOK;
  if (!known_ && !chainWanted && (!pairingOK || (d_.fixedPIN.empty() && !mayAsk))) {
    util::LogfLimited(
        hs_.log(),
        "[corvaned] refused {} from {} ({}): not on this computer's accounts or WireGuard network",
        who(), remote, QuoteUntrusted(reason_));
    co_return co_await refuse(rid, protocol::code::kAuthFailed, protocol::text::kGateRefused);
  }

  // 10. challenge. A challenge that mixes the pairing code in is one guess,
  // counted now; none is handed out while the guesses are used up, and the
  // device is told in the clear how long to wait.
  protocol::HelloChallenge ch;
  ch.chain_wanted = chainWanted;
  ch.chain_seq = chainWanted ? store_.AccountChainHead().seq : 0;
  approval_ = !known_ && mayAsk;
  std::string code;
  if (!known_ && !approval_) {
    if (auto a = store_.BeginPairingAttempt(remote)) attempt_.emplace(std::move(*a));
    if (!attempt_) {
      util::LogfLimited(hs_.log(), "[corvaned] refused {} from {}: pairing is locked out", who(),
                        remote);
      co_return co_await refuse(rid, protocol::code::kAuthFailed,
                                auth::PairingWaitText(store_.PairingLockoutLeft(remote)));
    }
    code = attempt_->Code();
  }
  auto chan = securechan::Derive(**eph, hello_.kex_public_key, pqSecret, code, true, tr_);
  crypto::Cleanse(code.data(), code.size());
  if (!chan) co_return co_await refuse(rid, protocol::code::kInvalidHello, chan.error().text);
  ch.requires_pin = !known_ && !approval_;
  ch.approval = approval_;
  ch.host = d_.publicInfo();
  ch.host_public_key = tr_.HostPublicKey;
  ch.kex_public_key = tr_.HostKexPublicKey;
  ch.pq_ciphertext = tr_.PQCiphertext;
  ch.nonce = tr_.Nonce;
  auto sig = securechan::SignTranscript(*d_.signingKey, tr_);
  if (!sig) co_return std::nullopt;
  ch.host_signature = *sig;
  const protocol::RawJson challenge{protocol::ToJson(ch)};
  if (!co_await c_.writeEnvelopeSync(msg::kHelloChallenge, rid, challenge)) co_return std::nullopt;

  // 11. every later message is sealed
  c_.installChannel(std::move(*chan));

  // 12-13. hello_auth. A wrong code was counted when the challenge went out.
  auto second = co_await c_.readMessage();
  if (!second) {
    if (second.error().text == securechan::kAuthError && attempt_) {
      (void)co_await c_.sendSyncError("", protocol::code::kAuthFailed, "invalid pairing PIN");
    }
    co_return std::nullopt;
  }
  if (second->kind != kKindText) co_return std::nullopt;
  auto env2 = protocol::DecodeEnvelope(second->data);
  if (!env2 || env2->type != msg::kHelloAuth) co_return std::nullopt;
  auto auth = protocol::FromJson<protocol::HelloAuth>(env2->payload.text);
  if (!auth) co_return std::nullopt;
  const std::string rid2 = env2->request_id;

  // 14. chain tail of hello_auth
  if (!auth->chain_tail.empty() && auth->chain_tail.size() <= kMaxChainTail && known_ &&
      !networkPeer_) {
    auto offer = [this, &tail = auth->chain_tail] { return offerChain(tail); };
    (void)co_await conn::awaitOnPool(*d_.pool, offer);
    if (!adm_.trustedNow(hello_.device_id, hello_.public_key)) {
      co_return co_await refuse(rid2, protocol::code::kAuthFailed,
                                protocol::text::kDroppedFromAccount);
    }
  }

  // 15-16. proof and post-quantum pin. A known device's proof only reads;
  // the other ways write the trusted peers (and the approval waits).
  const std::string hashText = tr_.HashBase64();
  const std::string approvalCode = approval_ ? auth::ApprovalCode(tr_.Hash()) : std::string();
  std::optional<Refusal> refusal;
  if (known_ && !networkPeer_ && !(tr_.PQ() && !store_.PQPinned(hello_.device_id))) {
    refusal = prove(*auth, hashText, approvalCode);
  } else {
    auto work = [this, &auth = *auth, &hashText, &approvalCode] {
      return prove(auth, hashText, approvalCode);
    };
    refusal = co_await conn::awaitOnPool(*d_.pool, work);
  }
  crypto::Cleanse(auth->pin.data(), auth->pin.size());
  if (refusal) co_return co_await refuse(rid2, refusal->code, refusal->text);

  // 17. the admitted device, set once
  Admitted admitted;
  admitted.peer =
      conn::Peer{.deviceID = hello_.device_id,
                 .deviceName = hello_.device_name,
                 .publicKey = hello_.public_key,
                 .viaAccount = known_ && store_.IsAccountPeer(hello_.device_id, hello_.public_key),
                 .connectedAt = d_.clock->Now(),
                 .remoteAddr = remote};

  // 18. connection log (in memory; its file is written in the background)
  if (!hello_.peek) {
    admitted.logRec = d_.connLog->begin(hello_.device_id, hello_.device_name, remote);
  }

  // 19. hello_ack
  protocol::HelloAck ack;
  ack.trusted = true;
  auto snapshot = [state = d_.state] { return state->Snapshot(); };
  ack.snapshot = co_await conn::awaitOnPool(*d_.pool, snapshot);
  ack.ice_servers = protocol::ICEServersFromURLs(d_.iceServers);
  const protocol::RawJson ackText{protocol::ToJson(ack)};
  if (!co_await c_.writeEnvelopeSync(msg::kHelloAck, rid2, ackText)) {
    if (admitted.logRec) d_.connLog->end(admitted.logRec);
    co_return std::nullopt;
  }
  co_return admitted;
}

asio::awaitable<std::optional<Admitted>> SecureHandshake::perform(HandshakeConn& c) {
  Run run(*this, c);
  co_return co_await run.go();
}

}  // namespace

std::shared_ptr<Handshake> NewSecureHandshake(HandshakeDeps deps) {
  return std::make_shared<SecureHandshake>(std::move(deps));
}

}  // namespace corvane::host
