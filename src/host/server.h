// The host server: owns everything that outlives one connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/provider.h"
#include "protocol/json_marks.h"
#include "protocol/records.h"
#include "util/clock.h"
#include "util/error.h"

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace corvane::auth {
class Store;
}
namespace corvane::crypto {
class Ed25519PrivateKey;
}

namespace corvane::host {

class ClientConn;
class AccountSync;
struct AccountSession;
class Admission;
class ConnLog;
class Handshake;
class HttpTracker;

// What the tailnet node knows of a remote address.
struct TailnetOwnerInfo {
  std::string login;        // the owner's login name
  bool sameAccount = false; // the same account as this computer
};

struct Config {
  std::string ListenAddr;
  int Port = 0;
  std::string ConfigDir;
  std::string FixedPIN;
  std::vector<std::string> ICEServers;
  bool Advertise = true;
  std::shared_ptr<platform::Provider> Platform;
};

// Seams for subsystems that arrive later; absent ones leave their fields empty.
struct ServerSeams {
  // Admission of a new connection; the default refuses every device.
  std::shared_ptr<Handshake> handshake;
  // The host's IPv4 addresses for HostInfo.
  std::function<std::vector<std::string>()> localIPv4Addresses;
  // Groups the windows into app entries (the app catalog).
  std::function<std::vector<protocol::AppEntry>(const std::vector<protocol::WindowInfo>&)> appsFromWindows;
  // The WireGuard peer label of a remote "host:port", when it is one.
  std::function<std::optional<std::string>(const std::string&)> wireguardOwner;
  // The tailnet owner of a remote "host:port", when the tailnet knows it.
  std::function<std::optional<TailnetOwnerInfo>(const std::string&)> tailnetOwner;
  const util::Clock* clock = nullptr;
  int ioThreads = 0;  // 0: chosen from the hardware
  // Read deadline of an admitted connection, renewed by every message.
  std::chrono::milliseconds readDeadline{28000};
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  static Result<std::shared_ptr<Server>> NewServer(Config cfg, ServerSeams seams = {});
  ~Server();

  // Binds the listener and starts serving; the stop token's request shuts the
  // server down (once). Answers the listen error.
  Result<> Start(std::stop_token stop);
  // Stops everything; the result is that of the HTTP server's graceful stop.
  Result<> Shutdown();
  // Blocks until a Shutdown triggered by the stop token has finished.
  void WaitShutdown();

  protocol::HostInfo HostInfo();
  protocol::HostInfo fastPublicHostInfo();
  protocol::StateSnapshot Snapshot();
  void broadcastEnvelope(const std::string& type, const protocol::RawJson& payload);
  bool hasAuthedClient();
  static std::vector<std::string> reachableAddrs(const std::vector<std::string>& addrs);

  int Port() const { return port_.load(); }
  const Config& config() const { return cfg_; }
  auth::Store& store() { return *auth_; }
  // The identity's signing key, parsed once for the handshakes.
  const crypto::Ed25519PrivateKey& signingKey() const { return *signingKey_; }
  // The identity's public key as standard base64, as it travels.
  const std::string& publicKeyText() const { return publicKeyText_; }
  ConnLog& connLog() { return *connLog_; }
  platform::Provider& provider() { return *plat_; }
  Handshake& handshake() { return *seams_.handshake; }
  const util::Clock& clock() const { return *seams_.clock; }
  std::chrono::milliseconds readDeadline() const { return seams_.readDeadline; }
  boost::asio::io_context& ioContext() { return *ioc_; }
  bool clipboardOff() const { return clipOff_.load(); }
  void setClipboardOff(bool off) { clipOff_ = off; }

  // Runs blocking work (slow handlers) off the I/O threads.
  void runTask(std::function<void()> fn);

  // The set of connections, from upgrade to close.
  void addClient(const std::shared_ptr<ClientConn>& c);
  void removeClient(const std::shared_ptr<ClientConn>& c);
  std::mutex& clientsMu() { return clientsMu_; }
  std::vector<std::shared_ptr<ClientConn>> clientsSnapshot();

  HttpTracker& httpTracker() { return *http_; }
  Admission& admission() { return *admission_; }
  AccountSync& accountSync() { return *account_; }
  // Signs the host in to the account service (the chain agent keeps the
  // account chain fresh), or out with no session. This service's entry
  // never signs in; Shutdown signs out.
  void SetAccountSession(std::optional<AccountSession> session);
  std::optional<std::string> wireguardOwner(const std::string& remote) {
    return seams_.wireguardOwner ? seams_.wireguardOwner(remote) : std::nullopt;
  }
  std::optional<TailnetOwnerInfo> tailnetOwner(const std::string& remote) {
    return seams_.tailnetOwner ? seams_.tailnetOwner(remote) : std::nullopt;
  }
  // Closes admitted account devices that the account chain no longer lists.
  void dropUntrustedAccountClients();

  // Plain HTTP (everything but "/ws"). Blocks (provider calls, unlocks):
  // the HTTP layer runs it on the task pool.
  struct HttpRequest {
    std::string method;
    std::string target;
    std::string pinHeader;
    std::string body;
  };
  struct HttpAnswer {
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  HttpAnswer routeHttp(const HttpRequest& req);
  boost::asio::thread_pool& taskPool() { return *tasks_; }
  std::mutex& unlockMu() { return unlockMu_; }
  void broadcastSnapshot();

 private:
  Server(Config cfg, ServerSeams seams);
  void acceptLoopStart();
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> watchLockStateLoop(std::stop_token stop);
  void doShutdownOnce();

  Config cfg_;
  ServerSeams seams_;
  std::atomic<int> port_{0};
  std::shared_ptr<auth::Store> auth_;
  std::unique_ptr<crypto::Ed25519PrivateKey> signingKey_;
  std::string publicKeyText_;
  std::string hostID_, deviceName_;  // of the identity, which never changes
  std::shared_ptr<platform::Provider> plat_;
  std::unique_ptr<ConnLog> connLog_;
  std::atomic<bool> clipOff_{false};

  std::unique_ptr<boost::asio::io_context> ioc_;
  std::unique_ptr<boost::asio::thread_pool> tasks_;
  std::vector<std::thread> ioThreads_;
  struct Listener;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<HttpTracker> http_;
  std::unique_ptr<Admission> admission_;
  std::unique_ptr<AccountSync> account_;

  std::mutex clientsMu_;
  std::set<std::shared_ptr<ClientConn>> clients_;

  std::mutex unlockMu_;
  std::mutex winRestoreMu_;
  std::map<std::uint32_t, protocol::Rect> origWindows_;
  std::mutex aiMu_;
  std::map<std::uint32_t, std::string> aiStatus_;

  std::optional<std::stop_callback<std::function<void()>>> stopCb_;
  std::atomic<bool> lockLast_{false};
  std::atomic<bool> lockCheckBusy_{false};
  std::once_flag shutdownOnce_;
  std::mutex shutdownMu_;
  std::condition_variable shutdownCv_;
  bool shutdownDone_ = false;
  bool started_ = false;
};

}  // namespace corvane::host
