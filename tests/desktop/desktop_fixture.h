// A desktop host for the desktop message families: the scriptable fake
// provider plus the optional parts it lacks (app icons, text-field
// inspector, window mover, privacy curtain), a host state that records its
// broadcasts, and connections whose features run on a test loop.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "conn/fake_session.h"
#include "conn/feature.h"
#include "conn/router.h"
#include "conn/services.h"
#include "conn/task_pool.h"
#include "desktop/desktop.h"
#include "platform/app_icons.h"
#include "platform/fake_provider.h"
#include "platform/focus_inspector.h"
#include "platform/privacy_curtain.h"
#include "platform/window_mover.h"
#include "protocol/envelope.h"
#include "protocol/json.h"

namespace corvane::desktop::testing {

namespace asio = boost::asio;
using corvane::testing::FakeOp;
using corvane::testing::FakeProvider;
using corvane::testing::FakeSession;
using Sent = FakeSession::Sent;

class FakeIcons final : public platform::AppIconProvider {
 public:
  struct Call {
    std::string path;
    int size = 0;
    bool operator==(const Call&) const = default;
  };
  // Icons answer their path and size as bytes; paths in `failing` fail.
  Result<protocol::Bytes> AppIcon(const std::string& path, int size) override {
    std::lock_guard lock(mu_);
    calls_.push_back({path, size});
    if (failing_.contains(path)) return Fail("no icon for " + path);
    std::string s = path + "@" + std::to_string(size);
    return protocol::Bytes(s.begin(), s.end());
  }
  void FailFor(std::string path) {
    std::lock_guard lock(mu_);
    failing_.insert({std::move(path), true});
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::map<std::string, bool> failing_;
};

class FakeFocus final : public platform::FocusInspector {
 public:
  struct Ask {
    std::uint32_t window = 0;
    double x = 0, y = 0;
    bool operator==(const Ask&) const = default;
  };
  Answer answer{.Editable = true, .Ok = true};
  Answer TextInputAt(std::uint32_t windowID, double x, double y) override {
    std::lock_guard lock(mu_);
    asks_.push_back({windowID, x, y});
    return answer;
  }
  std::vector<Ask> Asks() const {
    std::lock_guard lock(mu_);
    return asks_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Ask> asks_;
};

class FakeMover final : public platform::WindowMover {
 public:
  struct Move {
    std::uint32_t window = 0;
    double x = 0, y = 0;
    bool operator==(const Move&) const = default;
  };
  Result<> MoveWindow(std::uint32_t windowID, double x, double y) override {
    std::lock_guard lock(mu_);
    moves_.push_back({windowID, x, y});
    return {};
  }
  std::vector<Move> Moves() const {
    std::lock_guard lock(mu_);
    return moves_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Move> moves_;
};

class FakeCurtain final : public platform::PrivacyCurtain {
 public:
  Result<> SetPrivacyCurtain(bool on) override {
    std::lock_guard lock(mu_);
    calls_.push_back(on);
    return {};
  }
  std::vector<bool> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<bool> calls_;
};

// The fake provider with the optional parts switched on one by one.
class TestProvider final : public platform::Provider {
 public:
  explicit TestProvider(FakeProvider& fake) : fake_(fake) {}
  platform::WindowSource* windows() override { return fake_.windows(); }
  platform::InputInjector* input() override { return fake_.input(); }
  platform::PowerController* power() override { return fake_.power(); }
  platform::AppIconProvider* appIcons() override { return withIcons ? &icons : nullptr; }
  platform::FocusInspector* focusInspector() override { return withFocus ? &focus : nullptr; }
  platform::WindowMover* windowMover() override { return withMover ? &mover : nullptr; }
  platform::PrivacyCurtain* privacyCurtain() override { return withCurtain ? &curtain : nullptr; }

  FakeIcons icons;
  FakeFocus focus;
  FakeMover mover;
  FakeCurtain curtain;
  bool withIcons = false, withFocus = false, withMover = false, withCurtain = false;

 private:
  FakeProvider& fake_;
};

// The host's description: the provider's windows (with the sizes clients
// changed) inside one app per window, and the apps the test adds.
class RecordingHost final : public conn::HostState, public conn::Broadcaster {
 public:
  RecordingHost(platform::Provider& p) : p_(p) {}
  protocol::HostInfo HostInfo() override { return {}; }
  protocol::StateSnapshot Snapshot() override {
    protocol::StateSnapshot s;
    std::vector<protocol::WindowInfo> windows;
    if (auto* ws = p_.windows()) {
      if (auto w = ws->ListWindows()) windows = *w;
    }
    if (desktop) desktop->resized().Annotate(windows);
    for (auto& w : windows) {
      s.apps.push_back({.id = "w" + std::to_string(w.window_id), .windows = {w}});
    }
    std::lock_guard lock(mu_);
    for (const auto& a : apps) s.apps.push_back(a);
    return s;
  }
  void broadcastEnvelope(std::string_view type, const protocol::RawJson& payload) override {
    {
      std::lock_guard lock(mu_);
      sent_.push_back({std::string(type), "", payload.text});
    }
    cv_.notify_all();
  }
  // Waits (at most 5 s) until `n` broadcasts were sent; answers them.
  std::vector<Sent> WaitBroadcasts(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= n; });
    return sent_;
  }
  std::vector<Sent> Broadcasts() {
    std::lock_guard lock(mu_);
    return sent_;
  }

  std::vector<protocol::AppEntry> apps;
  Desktop* desktop = nullptr;

 private:
  platform::Provider& p_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
};

class DesktopTest : public ::testing::Test {
 protected:
  struct Conn {
    std::shared_ptr<FakeSession> session;
    std::unique_ptr<conn::Router> router;
    std::unique_ptr<conn::Feature> feature;
  };

  DesktopTest() {
    desktop_ =
        std::make_unique<Desktop>(&provider_, pool_, &host_, &host_,
                                  Delays{.snapshotAfterResize = std::chrono::milliseconds(0),
                                         .snapshotAfterRestore = std::chrono::milliseconds(0),
                                         .textFocusAfterClick = std::chrono::milliseconds(0),
                                         .curtainOff = std::chrono::milliseconds(0)});
    host_.desktop = desktop_.get();
    services_ = {.provider = &provider_,
                 .pool = &pool_,
                 .state = &host_,
                 .broadcast = &host_,
                 .desktop = desktop_.get()};
  }
  ~DesktopTest() override {
    for (auto& c : conns_) CloseConn(*c);
    pool_.join();  // the closes' restores and the delayed broadcasts
  }

  // A connection with the one feature F, made as the connection makes it.
  template <class F>
  Conn& Connect(std::string deviceName = "phone") {
    auto c = std::make_unique<Conn>();
    // Each connection has a socket of its own.
    c->session = std::make_shared<FakeSession>(
        ioc_, conn::Peer{.deviceName = deviceName,
                         .remoteAddr = "127.0.0.1:" + std::to_string(40000 + conns_.size())});
    c->router = std::make_unique<conn::Router>(pool_);
    c->feature = std::make_unique<F>(conn::FeatureContext{*c->session, *c->router, services_});
    conns_.push_back(std::move(c));
    return *conns_.back();
  }
  void CloseConn(Conn& c) {
    if (!c.feature) return;
    c.session->close();
    c.feature->close();
    c.feature.reset();
  }

  // Hands one envelope to the connection's router as the reader does and
  // runs the loop until every task it started has finished.
  void Dispatch(Conn& c, std::string type, std::string rid, std::string payload) {
    auto env = std::make_shared<protocol::Envelope>(
        protocol::Envelope{std::move(type), std::move(rid), protocol::RawJson{std::move(payload)}});
    asio::co_spawn(
        ioc_,
        [&c, env]() -> asio::awaitable<void> { co_await c.router->dispatch(*c.session, *env); },
        asio::detached);
    ioc_.run();
    ioc_.restart();
  }
  template <class P>
  void Send(Conn& c, std::string type, std::string rid, const P& payload) {
    Dispatch(c, std::move(type), std::move(rid), protocol::ToJson(payload));
  }

  asio::io_context ioc_;
  conn::TaskPool pool_{2};
  FakeProvider fake_;
  TestProvider provider_{fake_};
  RecordingHost host_{provider_};
  std::unique_ptr<Desktop> desktop_;
  conn::Services services_;
  std::vector<std::unique_ptr<Conn>> conns_;
};

inline protocol::WindowInfo Window(std::uint32_t id, double x, double y, double w, double h,
                                   std::string app = "editor") {
  protocol::WindowInfo wi;
  wi.window_id = id;
  wi.app_name = std::move(app);
  wi.title = "window " + std::to_string(id);
  wi.bounds = {x, y, w, h};
  return wi;
}

}  // namespace corvane::desktop::testing
