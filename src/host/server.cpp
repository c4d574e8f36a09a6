#include "host/server.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "agent/status_watcher.h"
#include "auth/store.h"
#include "catalog/registry.h"
#include "conn/task_pool.h"
#include "crypto/crypto.h"
#include "desktop/desktop.h"
#include "features/all.h"
#include "host/account_session.h"
#include "host/admission.h"
#include "host/conn_log.h"
#include "host/handshake.h"
#include "host/http_session.h"
#include "host/http_tracker.h"
#include "host/mobile_routes.h"
#include "host/preadmission_limit.h"
#include "host/remote_addr.h"
#include "host/secure_handshake.h"
#include "net/addresses.h"
#include "net/beacon.h"
#include "net/wake_cache.h"
#include "platform/display_lister.h"
#include "platform/lock_state.h"
#include "platform/os/os.h"
#include "platform/power_controller.h"
#include "platform/provider.h"
#include "platform/service_advertiser.h"
#include "platform/window_source.h"
#include "protocol/envelope.h"
#include "protocol/json.h"
#include "pty/manager.h"
#include "streams/sleep_assertion.h"
#include "unlock/unlocker.h"
#include "util/log.h"
#include "util/log_limit.h"

namespace corvane::host {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kVersion = "2.0.0";
constexpr auto kLockWatchPeriod = std::chrono::milliseconds(1200);
constexpr std::size_t kPoolThreads = 8;
// How long Shutdown waits for closed connections to leave the set.
constexpr auto kConnectionsGrace = std::chrono::seconds(1);
constexpr auto kHttpGrace = std::chrono::seconds(2);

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
  asio::awaitable<std::optional<Admitted>> perform(HandshakeConn&) override {
    co_return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<Handshake> NewRefusingHandshake() { return std::make_shared<RefusingHandshake>(); }

struct Server::Listener {
  explicit Listener(asio::io_context& ioc) : acceptor(ioc) {}
  tcp::acceptor acceptor;
};

Server::Server(Config cfg, ServerSeams seams) : cfg_(std::move(cfg)), seams_(std::move(seams)) {}

Server::~Server() {
  // Its thread builds HostInfo from the members below.
  if (beacons_) beacons_->Stop();
  // Its thread reads the clients and the terminals: stopped before either goes.
  if (aiWatch_) aiWatch_->Stop();
  if (shutdownThread_.joinable()) shutdownThread_.join();
  // Work not started yet is dropped; nothing waits for a busy pool forever.
  if (pool_) pool_->stop();
  for (auto& l : loops_) l->stop();
  for (auto& t : loopThreads_)
    if (t.joinable()) t.join();
  if (pool_) pool_->join();
  {
    std::lock_guard lock(clientsMu_);
    clients_.clear();
  }
  // Pending coroutines still refer to the server's members: destroy the
  // event loops (and with them their frames) while those members exist.
  listener_.reset();
  loops_.clear();
}

Result<std::shared_ptr<Server>> Server::NewServer(Config cfg, ServerSeams seams) {
  if (cfg.Port == 0) cfg.Port = 7890;
  if (cfg.ListenAddr.empty()) cfg.ListenAddr = ":" + std::to_string(cfg.Port);
  if (!seams.clock) seams.clock = &util::SystemClock::Instance();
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
  // Derived from the identity: the same for the whole run.
  s->unlockPub_ = s->auth_->UnlockPublicKeyBase64();
  s->unlockPQPub_ = s->auth_->UnlockPQPublicKeyBase64();
  s->plat_ = s->cfg_.Platform;
  if (!s->plat_) {
    auto p = platform::CreateProvider();
    if (!p) return std::unexpected(p.error());
    s->plat_ = *p;
  }
  s->connLog_ = newConnLog(s->auth_->Dir(), *s->seams_.clock);
  // The first look for this host's wake targets starts now, in the background.
  s->wakeCache_ = std::make_unique<net::WakeTargetCache>(nullptr, s->seams_.clock);
  s->wakeCache_->Warm();
  int loops = s->seams_.ioThreads;
  if (loops <= 0) loops = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
  for (int i = 0; i < loops; ++i) s->loops_.push_back(std::make_unique<asio::io_context>(1));
  s->pool_ = std::make_unique<conn::TaskPool>(kPoolThreads);
  s->http_ = std::make_unique<HttpTracker>();
  s->admission_ = std::make_unique<Admission>(*s->auth_, *s->seams_.clock);
  s->unlocker_ = std::make_unique<unlock::Unlocker>(*s->auth_, s->plat_->lockState());
  s->sleep_ = std::make_unique<streams::SleepAssertion>(s->plat_->power());
  s->preAdmission_ =
      std::make_shared<PreAdmissionLimit>(kMaxPreAdmissionTotal, kMaxPreAdmissionPerAddress);
  // The objects below belong to the server and never outlive it.
  Server* srv = s.get();
  // A chain change may have removed account devices: drop them off the
  // caller's thread.
  auto dropLater = [srv] { srv->pool_->post([srv] { srv->dropUntrustedAccountClients(); }); };
  AccountSyncOptions accountOpts;
  accountOpts.clock = s->seams_.clock;
  s->account_ = std::make_unique<AccountSync>(*s->auth_, dropLater, accountOpts);
  // Each connection's terminal family sends term_exit itself, after the
  // output of a session it is attached to.
  s->terminals_ = std::make_unique<pty::Manager>(pty::ExitFn{});

  s->services_ = conn::Services{.store = s->auth_.get(),
                                .provider = s->plat_.get(),
                                .pool = s->pool_.get(),
                                .clock = s->seams_.clock,
                                .state = s.get(),
                                .broadcast = s.get(),
                                .unlocker = s->unlocker_.get(),
                                .terminals = s->terminals_.get(),
                                .sleep = s->sleep_.get(),
                                .clipOff = &s->clipOff_};
  // The first look for installed tools starts now, in the background.
  s->catalog_ = catalog::Registry::NewRegistry();
  s->services_.catalog = s->catalog_.get();
  s->desktop_ = std::make_unique<desktop::Desktop>(s->plat_.get(), *s->pool_, s.get(), s.get());
  s->services_.desktop = s->desktop_.get();
  if (!s->seams_.handshake) {
    HandshakeDeps deps;
    deps.store = s->auth_.get();
    deps.admission = s->admission_.get();
    deps.connLog = s->connLog_.get();
    deps.signingKey = s->signingKey_.get();
    deps.publicKeyText = s->publicKeyText_;
    deps.publicInfo = [srv] { return srv->fastPublicHostInfo(); };
    deps.state = s.get();
    deps.pool = s->pool_.get();
    deps.clock = s->seams_.clock;
    deps.iceServers = s->cfg_.ICEServers;
    deps.fixedPIN = s->cfg_.FixedPIN;
    deps.chainGrew = dropLater;
    s->seams_.handshake = NewSecureHandshake(std::move(deps));
  }
  s->connEnv_ = ConnEnv{.handshake = s->seams_.handshake.get(),
                        .registry = s.get(),
                        .services = &s->services_,
                        .connLog = s->connLog_.get(),
                        .features = features::All(),
                        .readDeadline = s->seams_.readDeadline};
  s->mobile_ = std::make_unique<MobileContext>(MobileContext{*s->auth_, *s->unlocker_,
                                                             [srv] { return srv->HostInfo(); },
                                                             [srv] { srv->broadcastSnapshot(); }});
  s->httpCtx_ = std::make_unique<HttpContext>(HttpContext{
      .tracker = s->http_.get(),
      .pool = s->pool_.get(),
      .routes =
          HttpRoutes{.hostInfo = [srv] { return srv->HostInfo(); }, .mobile = s->mobile_.get()},
      .connEnv = &s->connEnv_});
  return s;
}

Result<> Server::Start(std::stop_token stop) {
  auto hp = splitListenAddr(cfg_.ListenAddr);
  if (!hp) return std::unexpected(hp.error());
  auto [host, port] = *hp;
  auto& loop0 = *loops_.front();
  listener_ = std::make_unique<Listener>(loop0);
  auto& acc = listener_->acceptor;
  boost::system::error_code ec;
  tcp::endpoint ep;
  bool dual = host.empty();
  if (dual) {
    ep = tcp::endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(port));
  } else {
    auto addr = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver res(loop0);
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

  // Beacons for clients on the local network (the host runs on without),
  // started before anything can shut the server down.
  if (cfg_.Advertise && seams_.lanBeacons) {
    auto adv = net::Advertiser::Start([this] { return HostInfo(); });
    if (adv) {
      beacons_ = std::move(*adv);
    } else {
      util::Logf("[corvaned] UDP LAN advertiser notice: {}", adv.error().text);
    }
  }

  stopCb_.emplace(stop, std::function<void()>([this] {
                    // Shutdown waits for its grace periods: on a thread of its own, so that
                    // neither an event loop nor a busy pool holds it up.
                    std::call_once(shutdownOnce_, [this] {
                      shutdownThread_ = std::thread([this] {
                        (void)Shutdown();
                        std::lock_guard lock(shutdownMu_);
                        shutdownDone_ = true;
                        shutdownCv_.notify_all();
                      });
                    });
                  }));

  asio::co_spawn(loop0, acceptLoop(), asio::detached);

  // Every device hears when a coding agent's status changes.
  aiWatch_ = std::make_unique<agent::StatusWatcher>(agent::StatusWatcher::Deps{
      .listSessions =
          [this] {
            return services_.terminals ? services_.terminals->List()
                                       : std::vector<protocol::TermSessionInfo>{};
          },
      .hasAuthedClient = [this] { return hasAuthedClient(); },
      .broadcastSnapshot = [this] { broadcastSnapshot(); }});
  if (!stop.stop_requested()) aiWatch_->Start();

  if (!stop.stop_requested()) {
    // Lock watch, where the platform can unlock the screen.
    auto* lock = plat_->lockState();
    if (lock && lock->LockStatus().CanUnlock) {
      asio::co_spawn(loop0, watchLockStateLoop(stop), asio::detached);
    }
    // Windows a client left phone-shaped in an earlier run get their size back.
    if (auto perms = plat_->Permissions(); perms.HasGUI && perms.Accessibility) {
      pool_->post([d = desktop_.get()] { d->RestoreWindows(0); });
    }
    if (cfg_.Advertise && plat_->advertiser()) {
      pool_->post([weak = weak_from_this()] {
        if (auto s = weak.lock()) s->startBonjour();
      });
    }
  }

  for (auto& l : loops_) {
    // A loop runs until the server stops it, even while it has no connection.
    loopThreads_.emplace_back([ioc = l.get()] {
      auto work = asio::make_work_guard(*ioc);
      ioc->run();
    });
  }
  return {};
}

void Server::startBonjour() {
  auto* adv = plat_->advertiser();
  if (!adv) return;
  auto info = HostInfo();
  std::string addrs;
  for (const auto& a : reachableAddrs(info.addresses)) {
    if (!addrs.empty()) addrs += ',';
    addrs += a;
  }
  std::map<std::string, std::string> txt{{"v", "1"},
                                         {"id", info.host_id},
                                         {"name", info.hostname},
                                         {"gui", info.has_gui ? "1" : "0"},
                                         {"port", std::to_string(Port())},
                                         {"addrs", addrs}};
  auto stop = adv->AdvertiseService(info.hostname, "_corvane._tcp", Port(), txt);
  if (!stop) {
    util::Logf("[corvaned] Bonjour notice: {}", stop.error().text);
    return;
  }
  std::lock_guard lock(bonjourMu_);
  bonjourStop_ = std::move(*stop);
}

void Server::stopBonjour() {
  std::function<void()> stop;
  {
    std::lock_guard lock(bonjourMu_);
    stop = std::move(bonjourStop_);
    bonjourStop_ = nullptr;
  }
  if (stop) stop();
}

// Every 1.2 s, while someone is admitted, tells clients when the screen
// locks or unlocks. The provider and the broadcast run on the pool.
asio::awaitable<void> Server::watchLockStateLoop(std::stop_token stop) {
  auto* lock = plat_->lockState();
  lockLast_ = lock->LockStatus().ScreenLocked;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stop.stop_requested()) {
    timer.expires_after(kLockWatchPeriod);
    co_await timer.async_wait(kUseTuple);
    if (stop.stop_requested()) break;
    if (lockCheckBusy_.exchange(true)) continue;
    pool_->post([this, lock] {
      if (hasAuthedClient()) {
        bool locked = lock->LockStatus().ScreenLocked;
        if (locked != lockLast_.load()) {
          broadcastSnapshot();
          lockLast_ = locked;
        }
      }
      lockCheckBusy_ = false;
    });
  }
}

asio::awaitable<void> Server::acceptLoop() {
  auto& acc = listener_->acceptor;
  auto backoff = std::chrono::milliseconds(5);
  // Refusals of a flood are logged, but not every one of them.
  util::LogLimiter refusedLog;
  for (;;) {
    // Each connection goes to one loop, where it stays.
    auto& loop = *loops_[nextLoop_];
    nextLoop_ = (nextLoop_ + 1) % loops_.size();
    auto [ec, sock] = co_await acc.async_accept(loop, kUseTuple);
    if (ec == asio::error::operation_aborted || !acc.is_open()) co_return;
    if (ec) {
      // Transient failures (no file descriptors, aborted handshakes) are retried.
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        asio::steady_timer t(co_await asio::this_coro::executor, backoff);
        co_await t.async_wait(kUseTuple);
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      util::Logf("[corvaned] http serve stopped: {}", ec.message());
      co_return;
    }
    backoff = std::chrono::milliseconds(5);
    auto remote = sock.remote_endpoint(ec);
    const std::string host = ec ? std::string() : HostOf(remote);
    auto ticket = preAdmission_->acquire(host);
    if (!ticket) {
      util::LogfLimited(
          refusedLog, "[corvaned] refused a connection from {}: too many connections not admitted",
          host);
      sock.close(ec);
      continue;
    }
    platform::os::SetTcpKeepAlive(static_cast<std::intptr_t>(sock.native_handle()),
                                  std::chrono::seconds(15));
    sock.set_option(tcp::no_delay(true), ec);
    auto exec = sock.get_executor();
    asio::co_spawn(exec, serveHttpConnection(*httpCtx_, std::move(sock), std::move(ticket)),
                   asio::detached);
  }
}

void Server::WaitShutdown() {
  {
    std::unique_lock lock(shutdownMu_);
    shutdownCv_.wait(lock, [this] { return shutdownDone_; });
  }
  if (shutdownThread_.joinable() && shutdownThread_.get_id() != std::this_thread::get_id()) {
    shutdownThread_.join();
  }
}

Result<> Server::Shutdown() {
  if (listener_) {
    asio::post(*loops_.front(), [this] {
      boost::system::error_code ec;
      listener_->acceptor.close(ec);
    });
  }
  stopBonjour();
  if (beacons_) beacons_->Stop();
  // Clearing the account session stops the chain agent.
  SetAccountSession(std::nullopt);
  account_->Close();
  // No status broadcast races the closing connections.
  if (aiWatch_) aiWatch_->Stop();
  for (auto& c : clientsSnapshot()) c->close();
  // The terminals' programs end with the service.
  terminals_->CloseAll();
  // Closed sockets end the readers, which take their connections out of the
  // set; give them a moment so that none is left half torn down.
  {
    std::unique_lock lock(clientsMu_);
    clientsCv_.wait_for(lock, kConnectionsGrace, [this] { return clients_.empty(); });
  }
  desktop_->resized().RestoreWindows(0);
  connLog_->flush();
  (void)plat_->Close();
  if (!started_) return {};
  if (!http_->stopAll(kHttpGrace)) return Fail("context deadline exceeded");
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
      auto* a = c->admitted();
      if (a && a->peer.viaAccount && !auth_->IsTrusted(a->peer.deviceID, a->peer.publicKey)) {
        drop.push_back(c);
      }
    }
  }
  for (auto& c : drop) c->close();
}

void Server::addClient(const std::shared_ptr<ClientConn>& c) {
  std::lock_guard lock(clientsMu_);
  clients_.insert(c);
}

void Server::removeClient(const std::shared_ptr<ClientConn>& c) {
  {
    std::lock_guard lock(clientsMu_);
    clients_.erase(c);
  }
  clientsCv_.notify_all();
}

std::vector<std::shared_ptr<ClientConn>> Server::clientsSnapshot() {
  std::lock_guard lock(clientsMu_);
  return {clients_.begin(), clients_.end()};
}

bool Server::hasAuthedClient() {
  std::lock_guard lock(clientsMu_);
  return std::any_of(clients_.begin(), clients_.end(),
                     [](auto& c) { return c->broadcastTarget(); });
}

void Server::broadcastEnvelope(std::string_view type, const protocol::RawJson& payload) {
  auto bytes = protocol::EncodeEnvelope(type, "", payload);
  if (!bytes) return;
  std::vector<std::shared_ptr<ClientConn>> targets;
  {
    std::lock_guard lock(clientsMu_);
    for (auto& c : clients_)
      if (c->broadcastTarget()) targets.push_back(c);
  }
  for (auto& c : targets) c->offerEncodedEnvelope(*bytes);
}

void Server::broadcastSnapshot() {
  broadcastEnvelope(protocol::msg::kStateSnapshot, protocol::RawJson{protocol::ToJson(Snapshot())});
}

std::vector<std::string> Server::reachableAddrs(const std::vector<std::string>& addrs) {
  std::vector<std::string> out;
  for (const auto& a : addrs) {
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(a, ec);
    if (!ec) {
      if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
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
  h.os = platform::os::OSName();
  h.version = kVersion;
  return h;
}

protocol::HostInfo Server::HostInfo() {
  protocol::HostInfo h = fastPublicHostInfo();
  h.arch = platform::os::ArchName();
  auto perms = plat_->Permissions();
  h.has_gui = perms.HasGUI;
  h.screen_recording_granted = perms.ScreenRecording;
  h.accessibility_granted = perms.Accessibility;
  if (auto* lock = plat_->lockState()) {
    auto st = lock->LockStatus();
    h.screen_locked = st.ScreenLocked;
    h.can_unlock = st.CanUnlock;
    h.login_user = st.LoginUser;
  }
  h.unlock_public_key = unlockPub_;
  h.unlock_pq_public_key = unlockPQPub_;
  h.unlock_escrow = true;
  // Prompts may go to windows too (agent_voice with a window id).
  h.window_voice = true;
  h.port = port_.load() ? port_.load() : cfg_.Port;
  h.addresses = net::LocalIPv4Addresses();
  auto wake = wakeCache_->Targets();
  h.wake = std::move(wake.targets);
  h.wake_ready = wake.ready;
  if (auto* pc = plat_->power()) h.power = pc->PowerActions();
  h.resized_windows = static_cast<std::int64_t>(desktop_->resized().Count());
  return h;
}

protocol::StateSnapshot Server::Snapshot() {
  protocol::StateSnapshot s;
  // The windows reach clients inside their app entries, which the app
  // catalog builds.
  s.host = HostInfo();
  std::vector<protocol::WindowInfo> windows;
  if (auto* ws = plat_->windows()) {
    if (auto w = ws->ListWindows()) windows = std::move(*w);
  }
  s.apps = catalog_->Snapshot(windows);
  s.sessions = terminals_->List();
  if (auto* dl = plat_->displays()) {
    if (auto d = dl->ListDisplays()) s.displays = std::move(*d);
  }
  // Windows a client resized carry the size they get back.
  for (auto& app : s.apps) desktop_->resized().Annotate(app.windows);
  return s;
}

}  // namespace corvane::host
