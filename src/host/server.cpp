#include "host/server.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "auth/store.h"
#include "crypto/crypto.h"
#include "host/account_session.h"
#include "host/admission.h"
#include "host/client_conn.h"
#include "host/conn_log.h"
#include "host/handshake.h"
#include "host/secure_handshake.h"
#include "host/http_session.h"
#include "host/http_tracker.h"
#include "host/mobile_routes.h"
#include "protocol/envelope.h"
#include "protocol/json.h"
#include "platform/display_lister.h"
#include "platform/lock_state.h"
#include "platform/os/os.h"
#include "platform/power_controller.h"
#include "platform/window_source.h"
#include "util/log.h"

namespace corvane::host {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kVersion = "2.0.0";
constexpr auto kLockWatchPeriod = std::chrono::milliseconds(1200);

const char* platformOS() { return platform::os::OSName(); }

const char* platformArch() { return platform::os::ArchName(); }

// Splits "host:port", "[v6]:port" or ":port".
Result<std::pair<std::string, int>> splitListenAddr(const std::string& addr) {
  auto bad = [&](const std::string& why) {
    return Fail("listen tcp " + addr + ": address " + addr + ": " + why);
  };
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return bad("missing port in address");
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return bad("too many colons in address");
  }
  int p = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || p < 0 || p > 65535) {
    return bad("invalid port");
  }
  return std::pair{host, p};
}

class RefusingHandshake final : public Handshake {
 public:
  asio::awaitable<bool> perform(ClientConn&) override { co_return false; }
};

}  // namespace

std::shared_ptr<Handshake> NewRefusingHandshake() { return std::make_shared<RefusingHandshake>(); }

struct Server::Listener {
  explicit Listener(asio::io_context& ioc) : acceptor(ioc) {}
  tcp::acceptor acceptor;
};

Server::Server(Config cfg, ServerSeams seams) : cfg_(std::move(cfg)), seams_(std::move(seams)) {}

Server::~Server() {
  if (ioc_) ioc_->stop();
  for (auto& t : ioThreads_)
    if (t.joinable()) t.join();
  if (tasks_) tasks_->join();
  {
    std::lock_guard lock(clientsMu_);
    clients_.clear();
  }
  // Pending coroutines still refer to the server's members: destroy the
  // event loop (and with it their frames) while those members exist.
  listener_.reset();
  ioc_.reset();
}

Result<std::shared_ptr<Server>> Server::NewServer(Config cfg, ServerSeams seams) {
  if (cfg.Port == 0) cfg.Port = 7890;
  if (cfg.ListenAddr.empty()) cfg.ListenAddr = ":" + std::to_string(cfg.Port);
  if (!seams.clock) seams.clock = &util::SystemClock::Instance();
  if (!seams.handshake) seams.handshake = NewSecureHandshake();
  std::shared_ptr<Server> s(new Server(std::move(cfg), std::move(seams)));
  auto store = auth::LoadOrCreateStore(s->cfg_.ConfigDir, s->cfg_.FixedPIN, *s->seams_.clock);
  if (!store) return std::unexpected(store.error());
  s->auth_ = std::shared_ptr<auth::Store>(std::move(*store));
  {
    auto identity = s->auth_->Identity();
    auto key = crypto::Ed25519PrivateKey::FromPrivate(identity.private_key.view());
    if (!key) return std::unexpected(key.error());
    s->signingKey_ = std::move(*key);
    s->publicKeyText_ = identity.PublicKeyBase64();
    s->hostID_ = identity.device_id;
    s->deviceName_ = identity.device_name;
  }
  s->plat_ = s->cfg_.Platform;
  if (!s->plat_) {
    auto p = platform::CreateProvider();
    if (!p) return std::unexpected(p.error());
    s->plat_ = *p;
  }
  s->connLog_ = newConnLog(s->auth_->Dir(),
                           *s->seams_.clock);
  int threads = s->seams_.ioThreads;
  if (threads <= 0) threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
  s->ioc_ = std::make_unique<asio::io_context>(threads);
  s->tasks_ = std::make_unique<asio::thread_pool>(8);
  s->http_ = std::make_unique<HttpTracker>();
  s->admission_ = std::make_unique<Admission>(*s->auth_, *s->seams_.clock);
  std::weak_ptr<Server> weak = s;
  AccountSyncOptions accountOpts;
  accountOpts.clock = s->seams_.clock;
  s->account_ = std::make_unique<AccountSync>(
      *s->auth_,
      [weak] {
        if (auto self = weak.lock()) self->runTask([self] { self->dropUntrustedAccountClients(); });
      },
      accountOpts);
  s->seams_.ioThreads = threads;
  return s;
}

void Server::runTask(std::function<void()> fn) { asio::post(*tasks_, std::move(fn)); }

Result<> Server::Start(std::stop_token stop) {
  auto hp = splitListenAddr(cfg_.ListenAddr);
  if (!hp) return std::unexpected(hp.error());
  auto [host, port] = *hp;
  listener_ = std::make_unique<Listener>(*ioc_);
  auto& acc = listener_->acceptor;
  boost::system::error_code ec;
  tcp::endpoint ep;
  bool dual = host.empty();
  if (dual) {
    ep = tcp::endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(port));
  } else {
    auto addr = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver res(*ioc_);
      auto results = res.resolve(host, std::to_string(port), ec);
      if (ec || results.empty()) {
        return Fail("listen tcp " + cfg_.ListenAddr + ": lookup " + host + ": no such host");
      }
      ep = results.begin()->endpoint();
    } else {
      ep = tcp::endpoint(addr, static_cast<unsigned short>(port));
    }
  }
  auto fail = [&](const char* op) {
    return Fail("listen tcp " + cfg_.ListenAddr + ": " + op + ": " + ec.message());
  };
  acc.open(ep.protocol(), ec);
  if (ec && dual) {
    // No IPv6 on this host: listen on IPv4 alone.
    ep = tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
    ec.clear();
    acc.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket");
  if (dual && ep.protocol() == tcp::v6()) acc.set_option(asio::ip::v6_only(false), ec);
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  acc.bind(ep, ec);
  if (ec) return fail("bind");
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  port_ = acc.local_endpoint().port();
  cfg_.Port = port_;
  started_ = true;

  stopCb_.emplace(stop, std::function<void()>([this] {
    // Shutdown blocks for its grace period: run it off the I/O threads.
    asio::post(*tasks_, [this] { doShutdownOnce(); });
  }));

  acceptLoopStart();

  // Lock watch, where the platform can unlock the screen.
  auto* lockState = plat_->lockState();
  if (!stop.stop_requested() && lockState && lockState->LockStatus().CanUnlock) {
    asio::co_spawn(*ioc_, watchLockStateLoop(stop), asio::detached);
  }

  for (int i = 0; i < seams_.ioThreads; ++i) {
    ioThreads_.emplace_back([this] { ioc_->run(); });
  }
  return {};
}

// Every 1.2 s, while someone is admitted, tells clients when the screen
// locks or unlocks. The provider and the broadcast run off the I/O threads.
asio::awaitable<void> Server::watchLockStateLoop(std::stop_token stop) {
  lockLast_ = plat_->lockState()->LockStatus().ScreenLocked;
  asio::steady_timer timer(*ioc_);
  while (!stop.stop_requested()) {
    timer.expires_after(kLockWatchPeriod);
    co_await timer.async_wait(kUseTuple);
    if (stop.stop_requested()) break;
    if (lockCheckBusy_.exchange(true)) continue;
    runTask([this] {
      if (hasAuthedClient()) {
        bool locked = plat_->lockState()->LockStatus().ScreenLocked;
        if (locked != lockLast_.load()) {
          broadcastEnvelope(protocol::msg::kStateSnapshot,
                            protocol::RawJson{protocol::ToJson(Snapshot())});
          lockLast_ = locked;
        }
      }
      lockCheckBusy_ = false;
    });
  }
}

void Server::acceptLoopStart() { asio::co_spawn(*ioc_, acceptLoop(), asio::detached); }

asio::awaitable<void> Server::acceptLoop() {
  {
    auto& acc = listener_->acceptor;
    auto backoff = std::chrono::milliseconds(5);
    for (;;) {
      auto [ec, sock] = co_await acc.async_accept(asio::make_strand(*ioc_), kUseTuple);
      if (ec == asio::error::operation_aborted || !acc.is_open()) co_return;
      if (ec) {
        // Transient failures (no file descriptors, aborted handshakes) are retried.
        if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
            ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
          asio::steady_timer t(*ioc_, backoff);
          co_await t.async_wait(kUseTuple);
          backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
          continue;
        }
        util::Logf("[corvaned] http serve stopped: {}", ec.message());
        co_return;
      }
      backoff = std::chrono::milliseconds(5);
      platform::os::SetTcpKeepAlive(static_cast<std::intptr_t>(sock.native_handle()),
                                    std::chrono::seconds(15));
      sock.set_option(tcp::no_delay(true), ec);
      auto exec = sock.get_executor();
      asio::co_spawn(exec, serveHttpConnection(*this, std::move(sock)), asio::detached);
    }
  }
}

void Server::doShutdownOnce() {
  std::call_once(shutdownOnce_, [this] {
    (void)Shutdown();
    std::lock_guard lock(shutdownMu_);
    shutdownDone_ = true;
    shutdownCv_.notify_all();
  });
}

void Server::WaitShutdown() {
  std::unique_lock lock(shutdownMu_);
  shutdownCv_.wait(lock, [this] { return shutdownDone_; });
}

Result<> Server::Shutdown() {
  if (listener_) {
    asio::post(*ioc_, [this] {
      boost::system::error_code ec;
      listener_->acceptor.close(ec);
    });
  }
  // Clearing the account session stops the chain agent.
  SetAccountSession(std::nullopt);
  account_->Close();
  for (auto& c : clientsSnapshot()) c->close();
  // Closed sockets end the readers, which take their connections out of the
  // set; give them a moment so that none is left half torn down.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(clientsMu_);
      if (clients_.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)plat_->Close();
  if (!started_) return {};
  if (!http_->stopAll(std::chrono::seconds(2))) return Fail("context deadline exceeded");
  return {};
}

void Server::SetAccountSession(std::optional<AccountSession> session) {
  account_->SetAccountSession(std::move(session));
}

void Server::dropUntrustedAccountClients() {
  std::vector<std::shared_ptr<ClientConn>> drop;
  {
    std::lock_guard lock(clientsMu_);
    for (auto& c : clients_) {
      if (c->authed && c->viaAccount && !auth_->IsTrusted(c->deviceID, c->devicePub)) drop.push_back(c);
    }
  }
  for (auto& c : drop) c->close();
}

void Server::addClient(const std::shared_ptr<ClientConn>& c) {
  std::lock_guard lock(clientsMu_);
  clients_.insert(c);
}

void Server::removeClient(const std::shared_ptr<ClientConn>& c) {
  std::lock_guard lock(clientsMu_);
  clients_.erase(c);
}

std::vector<std::shared_ptr<ClientConn>> Server::clientsSnapshot() {
  std::lock_guard lock(clientsMu_);
  return {clients_.begin(), clients_.end()};
}

bool Server::hasAuthedClient() {
  std::lock_guard lock(clientsMu_);
  return std::any_of(clients_.begin(), clients_.end(), [](auto& c) { return c->authed; });
}

void Server::broadcastEnvelope(const std::string& type, const protocol::RawJson& payload) {
  auto bytes = protocol::EncodeEnvelope(type, "", payload);
  if (!bytes) return;
  std::vector<std::shared_ptr<ClientConn>> targets;
  {
    std::lock_guard lock(clientsMu_);
    for (auto& c : clients_)
      if (c->authed) targets.push_back(c);
  }
  for (auto& c : targets) (void)c->sendEncodedEnvelope(*bytes);
}

std::vector<std::string> Server::reachableAddrs(const std::vector<std::string>& addrs) {
  std::vector<std::string> out;
  for (const auto& a : addrs) {
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(a, ec);
    if (!ec) {
      if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
      if (ip.is_v4()) {
        auto v = ip.to_v4().to_uint();
        // 198.18.0.0/15 is the benchmarking range that tunnels use locally.
        if ((v & 0xFFFE0000u) == 0xC6120000u) continue;
      }
    }
    out.push_back(a);
  }
  return out;
}

protocol::HostInfo Server::fastPublicHostInfo() {
  protocol::HostInfo h;
  h.host_id = hostID_;
  h.hostname = auth::HostName();
  if (h.hostname.empty()) h.hostname = deviceName_;
  h.os = platformOS();
  h.version = kVersion;
  return h;
}

protocol::HostInfo Server::HostInfo() {
  protocol::HostInfo h = fastPublicHostInfo();
  h.arch = platformArch();
  auto perms = plat_->Permissions();
  h.has_gui = perms.HasGUI;
  h.screen_recording_granted = perms.ScreenRecording;
  h.accessibility_granted = perms.Accessibility;
  auto* lockState = plat_->lockState();
  auto lock = lockState ? lockState->LockStatus() : platform::ScreenLockStatus{};
  h.screen_locked = lock.ScreenLocked;
  h.can_unlock = lock.CanUnlock;
  h.login_user = lock.LoginUser;
  {
    std::lock_guard l(winRestoreMu_);
    h.resized_windows = static_cast<std::int64_t>(origWindows_.size());
  }
  h.unlock_public_key = auth_->UnlockPublicKeyBase64();
  h.unlock_pq_public_key = auth_->UnlockPQPublicKeyBase64();
  h.unlock_escrow = true;
  if (seams_.localIPv4Addresses) h.addresses = seams_.localIPv4Addresses();
  h.port = port_.load() ? port_.load() : cfg_.Port;
  if (auto* pc = plat_->power()) h.power = pc->PowerActions();
  return h;
}

protocol::StateSnapshot Server::Snapshot() {
  protocol::StateSnapshot s;
  auto* ws = plat_->windows();
  auto windows = ws ? ws->ListWindows() : Result<std::vector<protocol::WindowInfo>>{};
  std::vector<protocol::WindowInfo> wins = windows ? std::move(*windows) : std::vector<protocol::WindowInfo>{};
  {
    std::lock_guard l(winRestoreMu_);
    for (auto& w : wins) {
      auto it = origWindows_.find(w.window_id);
      if (it != origWindows_.end()) {
        w.original_bounds = protocol::Rect{0, 0, it->second.width, it->second.height};
      }
    }
  }
  {
    std::lock_guard l(aiMu_);
    for (auto& w : wins) {
      auto it = aiStatus_.find(w.window_id);
      w.ai_status = it == aiStatus_.end() ? std::string() : it->second;
    }
  }
  s.host = HostInfo();
  if (seams_.appsFromWindows) s.apps = seams_.appsFromWindows(wins);
  if (auto* dl = plat_->displays()) {
    if (auto d = dl->ListDisplays()) s.displays = std::move(*d);
  }
  return s;
}

void Server::broadcastSnapshot() {
  broadcastEnvelope(protocol::msg::kStateSnapshot, protocol::RawJson{protocol::ToJson(Snapshot())});
}

Server::HttpAnswer Server::routeHttp(const HttpRequest& req) {
  std::string path = req.target.substr(0, req.target.find('?'));
  if (path == "/api/v1/info") {
    return {200, "application/json", {}, protocol::ToJson(HostInfo()) + "\n"};
  }
  MobileContext ctx{*auth_, *plat_, unlockMu_, [this] { return HostInfo(); },
                    [this] { broadcastSnapshot(); }};
  if (auto m = serveMobileRoute(ctx, MobileRequest{req.method, req.target, req.pinHeader, req.body})) {
    return {m->status, std::move(m->contentType), std::move(m->headers), std::move(m->body)};
  }
  return {404, "text/plain; charset=utf-8", {}, "404 page not found\n"};
}

}  // namespace corvane::host
