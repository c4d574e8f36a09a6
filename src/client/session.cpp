/*
 * Opens an authenticated, sealed connection to a host and exchanges envelopes over it. Connect
 * sends a plain hello, checks the signed challenge, derives the channel and then sends hello_auth
 * through it; from that moment sealer_ is set, and Send and the reading methods depend on it. Read
 * and ReadOrFds both pass frames through openFrame, ReadEnvelope builds on Read, and Request pairs
 * a Send with the reply of the same id. HttpGet stands apart and uses a connection of its own.
 */
#include "client/session.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "auth/identity.h"
#include "auth/store.h"
#include "client/device.h"
#include "client/transport.h"
#include "crypto/crypto.h"
#include "protocol/json.h"
#include "protocol/messages.h"
#include "securechan/client.h"

namespace corvane::client {

namespace msg = protocol::msg;

// Completed here, ahead of the destructor, which needs the full type to destroy the channel.
struct Session::Sealer {
  std::unique_ptr<securechan::Channel> ch;
};

Session::~Session() = default;

Result<auth::Identity> LoadClientIdentity(const std::filesystem::path& configDir) {
  // The trust store's identity file is the device identity of a client too.
  auto store = auth::LoadOrCreateStore(configDir, "");
  if (!store) return std::unexpected(store.error());
  return (*store)->Identity();
}

namespace {

Result<protocol::Envelope> decodeEnvelopeText(const std::string& text) {
  auto env = protocol::DecodeEnvelope(text);
  if (!env) return Fail("bad envelope from host: " + env.error().text);
  return env;
}

// Turns the host's error envelope into a failure; it never returns success. If the payload does
// not parse, its raw text becomes the message and the code stays empty.
Result<> refused(const protocol::Envelope& env, Refusal* out) {
  auto e = protocol::FromJson<protocol::ErrorPayload>(env.payload.text);
  Refusal r{e ? e->code : "", e ? e->message : env.payload.text, {}};
  // Copied field by field so that a challenge already stored in the caller's Refusal survives.
  if (out) {
    out->code = r.code;
    out->message = r.message;
  }
  return Fail(r.code + ": " + r.message);
}

}  // namespace

Result<std::unique_ptr<Session>> Session::Connect(const Options& opts, Refusal* refusal) {
  auto device = Device::Load(opts.configDir);
  if (!device) return std::unexpected(device.error());
  return Connect(**device, opts, refusal);
}

// The steps depend on their order: the transcript needs the challenge, the channel needs the
// transcript, and hello_auth needs the channel. Any failure returns early and drops the half-built
// session.
Result<std::unique_ptr<Session>> Session::Connect(Device& device, const Options& opts,
                                                  Refusal* refusal) {
  std::unique_ptr<Session> s(new Session());
  s->timeout_ = opts.timeout;
  s->deviceID_ = device.deviceID();
  auto t = Transport::Dial(opts.host, opts.port, opts.timeout, opts.localAddress);
  if (!t) return std::unexpected(t.error());
  s->t_ = std::move(*t);

  // Fresh key exchange keys for each connection; they must live until DeriveClient has used them.
  auto eph = securechan::NewEphemeral();
  if (!eph) return std::unexpected(eph.error());
  protocol::HelloRequest hello;
  hello.device_id = device.deviceID();
  hello.device_name = opts.deviceName.empty() ? device.deviceName() : opts.deviceName;
  hello.public_key = device.publicKeyBase64();
  hello.version = "2.0.0";
  hello.kex_public_key = (*eph)->PublicBase64();
  // When not offered, the field keeps its default, and the transcript below copies that same
  // value.
  if (opts.offerPQ) hello.pq_kex_public_key = (*eph)->PQPublicBase64();
  hello.chain_seq = opts.chainSeq;
  hello.chain_head = opts.chainHead;
  hello.chain_tail = opts.helloChainTail;
  hello.ask_approval = opts.askApproval;
  hello.peek = opts.peek;
  auto helloText = protocol::EncodeEnvelope(msg::kHello, "h1", hello);
  if (!helloText) return std::unexpected(helloText.error());
  // Written straight to the transport, because Send needs the channel that does not exist yet.
  if (auto w = s->t_->Write(*helloText, true); !w) return std::unexpected(w.error());

  auto first = s->t_->ReadFrame(opts.timeout);
  if (!first) {
    if (refusal) refusal->message = first.error().text;
    return Fail("host closed the connection: " + first.error().text);
  }
  auto env = decodeEnvelopeText(first->data);
  if (!env) return std::unexpected(env.error());
  if (env->type == msg::kError) return std::unexpected(refused(*env, refusal).error());
  if (env->type != msg::kHelloChallenge) return Fail("unexpected " + env->type + " from host");
  auto ch = protocol::FromJson<protocol::HelloChallenge>(env->payload.text);
  if (!ch) return Fail("bad hello_challenge: " + ch.error().text);
  s->challenge_ = *ch;
  // Handed over before the checks below, so a caller can see the challenge even when the
  // connection then fails.
  if (refusal) refusal->challenge = *ch;

  // Takes the values exactly as sent and received. The host's signature, the channel keys and this
  // device's signature all rest on it, so a field that differs from the host's view breaks the
  // handshake.
  securechan::Transcript tr;
  tr.ClientDeviceID = hello.device_id;
  tr.ClientPublicKey = hello.public_key;
  tr.ClientKexPublicKey = hello.kex_public_key;
  tr.Nonce = ch->nonce;
  tr.HostPublicKey = ch->host_public_key;
  tr.HostKexPublicKey = ch->kex_public_key;
  tr.ClientPQPublicKey = hello.pq_kex_public_key;
  tr.PQCiphertext = ch->pq_ciphertext;
  // This shows that the host holds the key it presented; CheckHost below then ties that key to the
  // host id.
  if (!securechan::VerifyTranscript(ch->host_public_key, tr, ch->host_signature)) {
    return Fail("host signature does not verify");
  }
  const std::string& hostID = ch->host.host_id;
  if (auto known = device.CheckHost(hostID, ch->host_public_key); !known) {
    return std::unexpected(known.error());
  }
  // Runs after both checks, so the callback never sees a challenge with a bad signature or a
  // changed key.
  if (opts.onChallenge) opts.onChallenge(*ch);
  if (ch->requires_pin && opts.pin.empty()) {
    if (refusal) refusal->message = "this host asks for its pairing code (-pin)";
    return Fail("this host asks for its pairing code (-pin)");
  }
  // The pairing code feeds the key derivation: with a wrong one the two sides get different keys,
  // and the host's sealed reply cannot be opened.
  std::string code = ch->requires_pin ? auth::NormalizePairingCode(opts.pin) : std::string();
  auto chan = securechan::DeriveClient(**eph, tr, code);
  if (!chan) return std::unexpected(chan.error());
  // From here openFrame expects sealed frames, so this has to precede hello_auth and the reading
  // of its answer.
  s->sealer_ = std::make_unique<Sealer>(Sealer{std::move(*chan)});

  auto sig = device.Sign(tr);
  if (!sig) return std::unexpected(sig.error());
  protocol::HelloAuth auth;
  auth.signature = *sig;
  auth.pin = opts.pin;
  auth.chain_tail = opts.authChainTail;
  if (auto w = s->Send(msg::kHelloAuth, "a1", protocol::RawJson{protocol::ToJson(auth)}); !w) {
    return std::unexpected(w.error());
  }
  auto second = s->ReadEnvelope();
  if (!second) {
    // Errors after the challenge are sealed: a client whose keys are wrong
    // (a wrong pairing code) cannot read them.
    std::string why = ch->requires_pin && second.error().text == securechan::kAuthError
                          ? "the host did not accept the pairing code"
                          : "host closed the connection: " + second.error().text;
    if (refusal) refusal->message = why;
    return Fail(why);
  }
  if (second->type == msg::kError) return std::unexpected(refused(*second, refusal).error());
  if (second->type != msg::kHelloAck) return Fail("unexpected " + second->type + " from host");
  auto ack = protocol::FromJson<protocol::HelloAck>(second->payload.text);
  if (!ack) return Fail("bad hello_ack: " + ack.error().text);
  s->ack_ = std::move(*ack);
  // Left until the host has acknowledged, so a failed handshake adds no host to the known ones.
  device.RememberHost(hostID, ch->host_public_key);
  return s;
}

// May be called once sealer_ is set. The sealed bytes go out as a binary frame, and the fact that
// they hold text travels inside the seal as the kind.
Result<> Session::Send(std::string_view type, std::string_view requestId,
                       const protocol::RawJson& payload) {
  auto text = protocol::EncodeEnvelope(type, requestId, payload);
  if (!text) return std::unexpected(text.error());
  auto sealed = sealer_->ch->Seal(securechan::kKindText, crypto::AsBytes(*text));
  return t_->Write(std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()),
                   false);
}

Result<> Session::SendUnsealed(std::string_view bytes, bool text) { return t_->Write(bytes, text); }

Result<Session::Message> Session::Read(std::optional<std::chrono::milliseconds> timeout) {
  auto f = t_->ReadFrame(timeout.value_or(timeout_));
  if (!f) return std::unexpected(f.error());
  return openFrame(f->text, std::move(f->data));
}

Result<Session::Ready> Session::ReadOrFds(std::span<const int> fds,
                                          std::chrono::milliseconds timeout) {
  Ready r;
  auto f = t_->ReadFrameOrFds(fds, r.fds, timeout);
  if (!f) return std::unexpected(f.error());
  // No frame came, so message stays unset and the caller looks at r.fds.
  if (!*f) return r;
  auto m = openFrame((*f)->text, std::move((*f)->data));
  if (!m) return std::unexpected(m.error());
  r.message = std::move(*m);
  return r;
}

// Opened straight into the message's string: a large message is held once.
Result<Session::Message> Session::openFrame(bool text, std::string data) {
  // Without a channel the frame passes through as it came.
  if (!sealer_) return Message{text, std::move(data)};
  // Sealed messages travel in binary frames, so a text frame at this stage is refused.
  if (text) return Fail("unsealed message from host");
  Message m;
  auto kind = sealer_->ch->OpenInto(crypto::AsBytes(data), m.data);
  if (!kind) return std::unexpected(kind.error());
  // Text or binary is decided by the sealed kind, not by the outer frame.
  m.text = *kind == securechan::kKindText;
  return m;
}

// Skips binary messages until a text one arrives. The timeout applies to each read, not to the
// whole wait.
Result<protocol::Envelope> Session::ReadEnvelope(std::optional<std::chrono::milliseconds> timeout) {
  for (;;) {
    auto m = Read(timeout);
    if (!m) return std::unexpected(m.error());
    if (!m->text) continue;
    return decodeEnvelopeText(m->data);
  }
}

// Envelopes with another request id are read and dropped, so a caller that needs them must not
// wait here. An error reply with the same id comes back as a normal envelope, and its type is for
// the caller to check.
Result<protocol::Envelope> Session::Request(std::string_view type, std::string_view requestId,
                                            const protocol::RawJson& payload) {
  if (auto w = Send(type, requestId, payload); !w) return std::unexpected(w.error());
  for (;;) {
    auto env = ReadEnvelope();
    if (!env) return env;
    if (env->request_id == requestId) return env;
  }
}

// One blocking GET over plain HTTP on a private io_context; the socket closes when the function
// returns.
Result<std::string> HttpGet(const std::string& host, int port, const std::string& target) {
  namespace beast = boost::beast;
  namespace asio = boost::asio;
  asio::io_context ioc;
  beast::tcp_stream s(ioc);
  boost::system::error_code ec;
  asio::ip::tcp::resolver res(ioc);
  auto eps = res.resolve(host, std::to_string(port), ec);
  if (ec) return Fail("resolve " + host + ": " + ec.message());
  s.connect(eps, ec);
  if (ec) return Fail("dial: " + ec.message());
  // Beast writes the HTTP version as a number, 11 for 1.1, which also makes the Host field below
  // mandatory.
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, host);
  beast::http::write(s, req, ec);
  if (ec) return Fail("write: " + ec.message());
  beast::flat_buffer buf;
  beast::http::response<beast::http::string_body> resp;
  beast::http::read(s, buf, resp, ec);
  if (ec) return Fail("read: " + ec.message());
  // Anything but 200 is a failure, redirects included, as they are not followed.
  if (resp.result_int() != 200) return Fail("HTTP " + std::to_string(resp.result_int()));
  return resp.body();
}

}  // namespace corvane::client
