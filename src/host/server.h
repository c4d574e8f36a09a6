// The host server: the lifecycle of everything that outlives one connection
// (listener, event loops, task pool, connections), and the host services
// that features receive.
//
// What runs where: one single-threaded event loop per core; the acceptor
// hands each connection to one loop, where it stays. Blocking work
// (provider calls, file writes, unlocks) runs on the task pool. Shutdown
// runs on a thread of its own, so a busy pool cannot hold it up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "conn/services.h"
#include "host/client_conn.h"
#include "protocol/records.h"
#include "util/clock.h"
#include "util/error.h"

namespace boost::asio {
class io_context;
}

namespace corvane::auth {
class Store;
}
namespace corvane::crypto {
class Ed25519PrivateKey;
}
namespace corvane::desktop {
class Desktop;
}
namespace corvane::platform {
class Provider;
}
namespace corvane::pty {
class Manager;
}
namespace corvane::unlock {
class Unlocker;
}
namespace corvane::agent {
class StatusWatcher;
}
namespace corvane::catalog {
class Registry;
}
namespace corvane::net {
class Advertiser;
class WakeTargetCache;
}  // namespace corvane::net

namespace corvane::host {

class AccountSync;
struct AccountSession;
class Admission;
class ConnLog;
class Handshake;
class HttpTracker;
class PreAdmissionLimit;
struct HttpContext;
struct MobileContext;

struct Config {
  std::string ListenAddr;
  int Port = 0;
  std::string ConfigDir;
  std::string FixedPIN;
  std::vector<std::string> ICEServers;
  bool Advertise = true;
  std::shared_ptr<platform::Provider> Platform;
};

// What tests and benchmarks may replace.
struct ServerSeams {
  // Admission of a new connection; the default is the secure handshake.
  std::shared_ptr<Handshake> handshake;
  const util::Clock* clock = nullptr;
  int ioThreads = 0;  // event loops; 0: one per core, at most 4
  // Read deadline of an admitted connection, renewed by every message.
  std::chrono::milliseconds readDeadline{28000};
  // LAN beacons, while Config::Advertise also holds. Off unless asked for:
  // in-process servers (tests, benchmarks) never broadcast, whatever their
  // Config says; corvaned's entry turns them on.
  bool lanBeacons = false;
};

class Server final : public std::enable_shared_from_this<Server>,
                     public ConnRegistry,
                     public conn::HostState,
                     public conn::Broadcaster {
 public:
  static Result<std::shared_ptr<Server>> NewServer(Config cfg, ServerSeams seams = {});
  ~Server() override;

  // Binds the listener and starts serving; the stop token's request shuts the
  // server down (once). Answers the listen error.
  Result<> Start(std::stop_token stop);
  // Stops everything; the result is that of the HTTP server's graceful stop.
  Result<> Shutdown();
  // Blocks until a Shutdown triggered by the stop token has finished.
  void WaitShutdown();

  // ---- conn::HostState (may block on the provider) ----
  protocol::HostInfo HostInfo() override;
  protocol::StateSnapshot Snapshot() override;
  protocol::HostInfo fastPublicHostInfo();

  // ---- conn::Broadcaster ----
  void broadcastEnvelope(std::string_view type, const protocol::RawJson& payload) override;
  void broadcastSnapshot();
  bool hasAuthedClient();

  static std::vector<std::string> reachableAddrs(const std::vector<std::string>& addrs);

  int Port() const { return port_.load(); }
  auth::Store& store() { return *auth_; }
  platform::Provider& provider() { return *plat_; }
  AccountSync& accountSync() { return *account_; }
  Admission& admission() { return *admission_; }
  void setClipboardOff(bool off) { clipOff_ = off; }
  bool clipboardOff() const { return clipOff_.load(); }

  // Signs the host in to the account service (the chain agent keeps the
  // account chain fresh), or out with no session. This service's entry
  // never signs in; Shutdown signs out.
  void SetAccountSession(std::optional<AccountSession> session);
  // Closes admitted account devices that the account chain no longer lists.
  void dropUntrustedAccountClients();

 private:
  Server(Config cfg, ServerSeams seams);
  // ---- ConnRegistry ----
  void addClient(const std::shared_ptr<ClientConn>& c) override;
  void removeClient(const std::shared_ptr<ClientConn>& c) override;

  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> watchLockStateLoop(std::stop_token stop);
  void startBonjour();
  void stopBonjour();
  void doShutdownOnce();
  std::vector<std::shared_ptr<ClientConn>> clientsSnapshot();

  Config cfg_;
  ServerSeams seams_;
  std::atomic<int> port_{0};
  std::shared_ptr<auth::Store> auth_;
  std::unique_ptr<crypto::Ed25519PrivateKey> signingKey_;
  // Of the identity, which never changes: computed once.
  std::string publicKeyText_, hostID_, deviceName_, unlockPub_, unlockPQPub_;
  std::shared_ptr<platform::Provider> plat_;
  std::unique_ptr<ConnLog> connLog_;
  std::atomic<bool> clipOff_{false};

  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<std::thread> loopThreads_;
  std::unique_ptr<conn::TaskPool> pool_;
  struct Listener;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<HttpTracker> http_;
  std::unique_ptr<Admission> admission_;
  std::unique_ptr<AccountSync> account_;
  std::unique_ptr<unlock::Unlocker> unlocker_;
  std::unique_ptr<catalog::Registry> catalog_;
  std::unique_ptr<agent::StatusWatcher> aiWatch_;
  std::unique_ptr<streams::SleepAssertion> sleep_;
  std::shared_ptr<PreAdmissionLimit> preAdmission_;
  conn::Services services_;
  ConnEnv connEnv_;
  std::unique_ptr<MobileContext> mobile_;
  std::unique_ptr<desktop::Desktop> desktop_;  // before the pool is joined: see ~Server
  std::unique_ptr<HttpContext> httpCtx_;

  std::mutex clientsMu_;
  std::condition_variable clientsCv_;  // a connection left the set
  std::set<std::shared_ptr<ClientConn>> clients_;

  std::mutex bonjourMu_;
  std::function<void()> bonjourStop_;

  // This host's own wake targets, for HostInfo.
  std::unique_ptr<net::WakeTargetCache> wakeCache_;
  // The LAN beacons, while advertising is on.
  std::unique_ptr<net::Advertiser> beacons_;

  std::optional<std::stop_callback<std::function<void()>>> stopCb_;
  std::atomic<bool> lockLast_{false};
  std::atomic<bool> lockCheckBusy_{false};
  std::once_flag shutdownOnce_;
  std::thread shutdownThread_;
  std::mutex shutdownMu_;
  std::condition_variable shutdownCv_;
  bool shutdownDone_ = false;
  bool started_ = false;
  std::size_t nextLoop_ = 0;  // on the acceptor's loop only
  // Last, so that it goes first: its destructor waits for the sessions' exit
  // broadcasts, which use the client set above.
  std::unique_ptr<pty::Manager> terminals_;
};

}  // namespace corvane::host
