// The connection handshake: four messages that identify the device, decide
// whether it may come in, agree the channel keys over one signed transcript
// and admit it with the whole state of the host.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "auth/handshake_records.h"
#include "auth/store.h"
#include "auth/verify.h"
#include "host/admission.h"
#include "host/client_conn.h"
#include "host/conn_log.h"
#include "host/handshake.h"
#include "host/pool_await.h"
#include "host/secure_handshake.h"
#include "host/server.h"
#include "protocol/envelope.h"
#include "protocol/json.h"
#include "securechan/channel.h"
#include "util/log.h"

namespace corvane::host {

namespace msg = protocol::msg;

namespace {

constexpr std::size_t kMaxChainTail = 64;

class SecureHandshake final : public Handshake {
 public:
  asio::awaitable<bool> perform(ClientConn& c) override;
};

// One run of the handshake on one connection.
class Run {
 public:
  explicit Run(ClientConn& c) : c_(c), srv_(c.server()), store_(srv_.store()) {}
  asio::awaitable<bool> go();

 private:
  asio::awaitable<bool> refuse(std::string_view rid, std::string_view code,
                               std::string_view message) {
    (void)co_await c_.sendSyncError(rid, code, message);
    co_return false;
  }
  void offerChain(const std::vector<devicechain::Record>& tail);

  ClientConn& c_;
  Server& srv_;
  auth::Store& store_;
  protocol::HelloRequest hello_;
  securechan::Transcript tr_;
  bool known_ = false;
  bool networkPeer_ = false;
  std::string reason_ = "not on the tailnet";
  bool approval_ = false;
};

void Run::offerChain(const std::vector<devicechain::Record>& tail) {
  auto ext = store_.ExtendAccountChain(tail);
  if (ext.grew) {
    auto self = srv_.shared_from_this();
    srv_.runTask([self] { self->dropUntrustedAccountClients(); });
  }
  if (!ext.status) {
    util::Logf("account chain from {} not taken: {}", hello_.device_id, ext.status.error().text);
  }
}

asio::awaitable<bool> Run::go() {
  c_.setReadDeadline(kHandshakeDeadline);

  // 1-2. hello
  auto first = co_await c_.readMessage();
  if (!first || first->kind != kKindText) co_return false;
  auto env = protocol::DecodeEnvelope(first->data);
  if (!env || env->type != msg::kHello) co_return false;
  auto hello = protocol::FromJson<protocol::HelloRequest>(env->payload.text);
  if (!hello || hello->device_id.empty() || hello->public_key.empty()) {
    co_return co_await refuse("", protocol::code::kInvalidHello, "missing device_id or public_key");
  }
  hello_ = std::move(*hello);
  const std::string rid = env->request_id;

  // 3-4.
  if (hello_.kex_public_key.empty()) {
    co_return co_await refuse(rid, protocol::code::kClientOutdated, protocol::text::kClientOutdated);
  }
  if (store_.IsSelf(hello_.device_id, hello_.public_key)) {
    co_return co_await refuse(rid, protocol::code::kSelfConnect, protocol::text::kSelfConnect);
  }

  // 5. nonce, ephemeral, transcript
  auto nonce = auth::NewChallengeNonce();
  if (!nonce) co_return false;
  auto eph = securechan::NewEphemeral();
  if (!eph) co_return false;
  tr_.ClientDeviceID = hello_.device_id;
  tr_.ClientPublicKey = hello_.public_key;
  tr_.ClientKexPublicKey = hello_.kex_public_key;
  tr_.Nonce = *nonce;
  tr_.HostPublicKey = srv_.publicKeyText();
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

  // 7. chain tail of the hello
  if (!hello_.chain_tail.empty() && hello_.chain_tail.size() <= kMaxChainTail) {
    offerChain(hello_.chain_tail);
  }

  // 8. identity
  auto& adm = srv_.admission();
  if (adm.trustedNow(hello_.device_id, hello_.public_key)) {
    known_ = true;
  } else if (auto wg = srv_.wireguardOwner(c_.remoteAddr())) {
    util::Logf("[corvaned] {} is this computer's WireGuard peer {}", hello_.device_name, *wg);
    known_ = networkPeer_ = true;
    reason_ = "WireGuard " + *wg;
  } else if (auto ts = srv_.tailnetOwner(c_.remoteAddr())) {
    reason_ = ts->login;
    if (ts->sameAccount) {
      util::Logf("[corvaned] {} ({}) is on this computer's Tailscale account", hello_.device_name,
                 ts->login);
      known_ = networkPeer_ = true;
    }
  }

  // 9. gate
  bool chainWanted = hello_.chain_tail.empty() &&
                     store_.ChainWants(hello_.chain_seq, hello_.chain_head);
  bool mayAsk = hello_.ask_approval && adm.canAskPairing(hello_.device_id);
  auto [accountOK, pairingOK] = adm.access();
  (void)accountOK;
  if (!known_ && !chainWanted && (!pairingOK || (srv_.config().FixedPIN.empty() && !mayAsk))) {
    util::Logf(
        "[corvaned] refused {} from {} ({}): not on this computer's accounts or WireGuard network",
        hello_.device_name, c_.remoteAddr(), reason_);
    co_return co_await refuse(rid, protocol::code::kAuthFailed, protocol::text::kGateRefused);
  }

  // 10. challenge
  protocol::HelloChallenge ch;
  ch.chain_wanted = chainWanted;
  ch.chain_seq = chainWanted ? store_.AccountChainHead().seq : 0;
  approval_ = !known_ && mayAsk;
  std::string code = (known_ || approval_) ? std::string() : store_.CurrentPairingCode();
  auto chan = securechan::Derive(**eph, hello_.kex_public_key, pqSecret, code, true, tr_);
  crypto::Cleanse(code.data(), code.size());
  if (!chan) co_return co_await refuse(rid, protocol::code::kInvalidHello, chan.error().text);
  ch.requires_pin = !known_ && !approval_;
  ch.approval = approval_;
  ch.host = srv_.fastPublicHostInfo();
  ch.host_public_key = tr_.HostPublicKey;
  ch.kex_public_key = tr_.HostKexPublicKey;
  ch.pq_ciphertext = tr_.PQCiphertext;
  ch.nonce = tr_.Nonce;
  auto sig = securechan::SignTranscript(srv_.signingKey(), tr_);
  if (!sig) co_return false;
  ch.host_signature = *sig;
  const protocol::RawJson challenge{protocol::ToJson(ch)};
  if (!co_await c_.writeEnvelopeSync(msg::kHelloChallenge, rid, challenge)) co_return false;

  // 11. every later message is sealed
  c_.installChannel(std::move(*chan));

  // 12-13. hello_auth
  auto second = co_await c_.readMessage();
  if (!second) {
    if (second.error().text == securechan::kAuthError && !known_ && !approval_) {
      (void)store_.NotePairingFailure();
      (void)co_await c_.sendSyncError("", protocol::code::kAuthFailed, "invalid pairing PIN");
    }
    co_return false;
  }
  if (second->kind != kKindText) co_return false;
  auto env2 = protocol::DecodeEnvelope(second->data);
  if (!env2 || env2->type != msg::kHelloAuth) co_return false;
  auto auth = protocol::FromJson<protocol::HelloAuth>(env2->payload.text);
  if (!auth) co_return false;
  const std::string rid2 = env2->request_id;

  // 14. chain tail of hello_auth
  if (!auth->chain_tail.empty() && auth->chain_tail.size() <= kMaxChainTail && known_ &&
      !networkPeer_) {
    offerChain(auth->chain_tail);
    if (!adm.trustedNow(hello_.device_id, hello_.public_key)) {
      co_return co_await refuse(rid2, protocol::code::kAuthFailed, protocol::text::kDroppedFromAccount);
    }
  }

  // 15. proof
  const std::string hashText = tr_.HashBase64();
  if (networkPeer_ || approval_) {
    auto v = auth::VerifyDeviceSignature(hello_.device_id, hello_.public_key, hashText,
                                         auth->signature);
    if (!v) co_return co_await refuse(rid2, protocol::code::kAuthFailed, v.error().text);
    if (approval_) {
      auto hash = tr_.Hash();
      auto [yes, text] = adm.askPairing(hello_.device_id, hello_.device_name,
                                        auth::ApprovalCode(hash));
      if (!yes) co_return co_await refuse(rid2, protocol::code::kPairingDenied, text);
    }
    auto t = store_.TrustApproved(hello_.device_id, hello_.device_name, hello_.public_key);
    if (!t) co_return co_await refuse(rid2, protocol::code::kAuthFailed, t.error().text);
    if (networkPeer_) adm.noteTailnetPeer(hello_.device_id, hello_.public_key);
  } else {
    auto v = store_.VerifyAndAuthenticate(hello_.device_id, hello_.device_name, hello_.public_key,
                                          hashText, auth->signature, auth->pin);
    crypto::Cleanse(auth->pin.data(), auth->pin.size());
    if (!v) co_return co_await refuse(rid2, protocol::code::kAuthFailed, v.error().text);
  }

  // 16. post-quantum pin
  if (tr_.PQ()) store_.PinPQ(hello_.device_id);

  // 17. admission
  bool viaAccount = known_ && store_.IsAccountPeer(hello_.device_id, hello_.public_key);
  {
    std::lock_guard lock(srv_.clientsMu());
    c_.deviceID = hello_.device_id;
    c_.deviceName = hello_.device_name;
    c_.devicePub = hello_.public_key;
    c_.viaAccount = viaAccount;
    c_.connectedAt = srv_.clock().Now();
    c_.authed = true;
  }

  // 18. connection log (its file is written on the pool, not here)
  if (!hello_.peek) {
    auto begin = [&log = srv_.connLog(), id = hello_.device_id, name = hello_.device_name,
                  addr = c_.remoteAddr()] { return log.begin(id, name, addr); };
    c_.logRec = co_await awaitOnPool(srv_.taskPool(), begin);
  }

  // 19. hello_ack
  protocol::HelloAck ack;
  ack.trusted = true;
  auto snapshot = [&srv = srv_] { return srv.Snapshot(); };
  ack.snapshot = co_await awaitOnPool(srv_.taskPool(), snapshot);
  ack.ice_servers = protocol::ICEServersFromURLs(srv_.config().ICEServers);
  const protocol::RawJson ackText{protocol::ToJson(ack)};
  co_return static_cast<bool>(co_await c_.writeEnvelopeSync(msg::kHelloAck, rid2, ackText));
}

asio::awaitable<bool> SecureHandshake::perform(ClientConn& c) {
  Run run(c);
  co_return co_await run.go();
}

}  // namespace

std::shared_ptr<Handshake> NewSecureHandshake() { return std::make_shared<SecureHandshake>(); }

}  // namespace corvane::host
