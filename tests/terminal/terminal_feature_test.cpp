// The terminal messages of a connection, on fake sessions (one per device)
// over a real session manager running real processes under real
// pseudo-terminals.
#include "terminal/terminal_feature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conn/fake_session.h"
#include "conn/router.h"
#include "conn/services.h"
#include "conn/task_pool.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "pty/manager.h"
#include "pty/output_queue.h"
#include "pty/session.h"

namespace corvane::terminal {
namespace {

namespace asio = boost::asio;
namespace msg = protocol::msg;
using corvane::testing::FakeSession;
using Sent = FakeSession::Sent;

constexpr auto kPatience = std::chrono::seconds(10);

class ManagerState final : public conn::HostState {
 public:
  explicit ManagerState(pty::Manager& m) : m_(m) {}
  protocol::HostInfo HostInfo() override { return {}; }
  protocol::StateSnapshot Snapshot() override {
    protocol::StateSnapshot s;
    s.sessions = m_.List();
    return s;
  }

 private:
  pty::Manager& m_;
};

// A session whose control queue never has room: every reply waits until the
// connection closes, as for a client that stopped reading.
class StuckSession final : public conn::Session, public std::enable_shared_from_this<StuckSession> {
 public:
  explicit StuckSession(asio::io_context& ioc) : ioc_(ioc), gate_(ioc) {}
  const conn::Peer& peer() const override { return peer_; }
  Result<> sendEnvelope(std::string_view, std::string_view, const protocol::RawJson&) override {
    return Fail("control queue saturated");
  }
  asio::awaitable<Result<>> reply(std::string_view, std::string_view,
                                  const protocol::RawJson&) override {
    ++waiting;
    gate_.expires_at(asio::steady_timer::time_point::max());
    (void)co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return Fail("connection closed");
  }
  void queueJpegFrame(protocol::VideoFrame) override {}
  void queueVideoFrame(protocol::VideoFrame) override {}
  void queueAudioPacket(protocol::VideoFrame) override {}
  void frameAcked(std::uint32_t, std::uint64_t) override {}
  void close() override {
    closed_ = true;
    asio::post(ioc_, [this] { gate_.cancel(); });
  }
  bool closed() const override { return closed_; }
  asio::any_io_executor executor() override { return ioc_.get_executor(); }
  std::shared_ptr<void> keepAlive() override { return shared_from_this(); }

  int waiting = 0;

 private:
  asio::io_context& ioc_;
  asio::steady_timer gate_;
  conn::Peer peer_;
  std::atomic<bool> closed_{false};
};

// A session whose control queue holds `queued` envelopes (as the test
// says), recording what is sent.
class BusySession final : public conn::Session, public std::enable_shared_from_this<BusySession> {
 public:
  explicit BusySession(asio::io_context& ioc) : ioc_(ioc) {}
  const conn::Peer& peer() const override { return peer_; }
  Result<> sendEnvelope(std::string_view type, std::string_view,
                        const protocol::RawJson&) override {
    std::lock_guard lock(mu_);
    types_.emplace_back(type);
    return {};
  }
  asio::awaitable<Result<>> reply(std::string_view type, std::string_view rid,
                                  const protocol::RawJson& p) override {
    co_return sendEnvelope(type, rid, p);
  }
  void queueJpegFrame(protocol::VideoFrame) override {}
  void queueVideoFrame(protocol::VideoFrame) override {}
  void queueAudioPacket(protocol::VideoFrame) override {}
  void frameAcked(std::uint32_t, std::uint64_t) override {}
  std::size_t controlQueued() const override { return queued; }
  void close() override { closed_ = true; }
  bool closed() const override { return closed_; }
  asio::any_io_executor executor() override { return ioc_.get_executor(); }
  std::shared_ptr<void> keepAlive() override { return shared_from_this(); }

  std::size_t outputs() const {
    std::lock_guard lock(mu_);
    return std::count(types_.begin(), types_.end(), std::string(msg::kTermOutput));
  }
  std::atomic<std::size_t> queued{0};

 private:
  asio::io_context& ioc_;
  conn::Peer peer_;
  mutable std::mutex mu_;
  std::vector<std::string> types_;
  std::atomic<bool> closed_{false};
};

// One device: its session, router and terminal feature.
template <class S>
struct Device {
  Device(asio::io_context& ioc, conn::TaskPool& pool, const conn::Services& svc, Deps deps)
      : session(std::make_shared<S>(ioc)), router(pool) {
    feature = std::make_unique<TerminalFeature>(conn::FeatureContext{*session, router, svc}, deps);
  }
  std::shared_ptr<S> session;
  conn::Router router;
  std::unique_ptr<TerminalFeature> feature;
};

class TerminalFeatureTest : public ::testing::Test {
 protected:
  TerminalFeatureTest() {
    svc_.pool = &pool_;
    svc_.state = &state_;
    deps_.terminals = &mgr_;
    deps_.resolveCLICommand = [this](std::string_view preset) {
      resolved_.emplace_back(preset);
      return preset == "fake-agent" ? std::string("/bin/cat") : std::string();
    };
  }
  ~TerminalFeatureTest() override {
    // Features end their attachments before the loop and the manager go.
    for (auto& d : devices_) d->feature->close();
    (void)runUntil([&] {
      for (auto& d : devices_)
        if (d->session.use_count() > 1) return false;
      return true;
    });
  }

  Device<FakeSession>& device() {
    devices_.push_back(std::make_unique<Device<FakeSession>>(ioc_, pool_, svc_, deps_));
    return *devices_.back();
  }

  template <class S>
  void send(Device<S>& d, std::string type, std::string rid, std::string payload) {
    auto env = std::make_shared<protocol::Envelope>(
        protocol::Envelope{std::move(type), std::move(rid), protocol::RawJson{std::move(payload)}});
    bool done = false;
    asio::co_spawn(
        ioc_,
        [&d, env, &done]() -> asio::awaitable<void> {
          co_await d.router.dispatch(*d.session, *env);
          done = true;
        },
        asio::detached);
    ASSERT_TRUE(runUntil([&] { return done; }));
  }

  // Runs the loop until `pred` holds or the patience runs out.
  bool runUntil(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      ioc_.run_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Everything a device received as term_output of `id`, joined.
  static std::string output(const FakeSession& s, const std::string& id) {
    std::string all;
    for (const auto& m : s.sent()) {
      if (m.type != msg::kTermOutput) continue;
      auto p = protocol::FromJson<protocol::TermDataPayload>(m.payload);
      if (p && p->session_id == id) all.append(p->data.begin(), p->data.end());
    }
    return all;
  }
  static std::vector<Sent> ofType(const FakeSession& s, std::string_view type) {
    std::vector<Sent> r;
    for (auto& m : s.sent())
      if (m.type == type) r.push_back(m);
    return r;
  }
  static std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }

  // Starts `script` under /bin/sh through term_create on `d`; answers its id.
  std::string create(Device<FakeSession>& d, const std::string& script, std::uint16_t cols = 0,
                     std::uint16_t rows = 0) {
    protocol::TermCreateRequest req;
    req.command = "/bin/sh";
    req.args = {"-c", script};
    req.cols = cols;
    req.rows = rows;
    const std::size_t before = ofType(*d.session, msg::kStateSnapshot).size();
    send(d, msg::kTermCreate, "c1", protocol::ToJson(req));
    if (!runUntil([&] { return ofType(*d.session, msg::kStateSnapshot).size() > before; }))
      return "";
    auto snap = protocol::FromJson<protocol::StateSnapshot>(
        ofType(*d.session, msg::kStateSnapshot).back().payload);
    if (!snap || snap->sessions.empty()) return "";
    return snap->sessions.back().session_id;
  }

  std::optional<protocol::TermSessionInfo> info(const std::string& id) {
    for (auto& i : mgr_.List())
      if (i.session_id == id) return i;
    return std::nullopt;
  }

  asio::io_context ioc_;
  // The loop never runs out of work between the test's steps.
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  conn::TaskPool pool_{2};
  pty::Manager mgr_{nullptr};
  ManagerState state_{mgr_};
  conn::Services svc_;
  Deps deps_;
  std::vector<std::string> resolved_;
  std::vector<std::unique_ptr<Device<FakeSession>>> devices_;
};

TEST_F(TerminalFeatureTest, CreateAnswersTheSnapshotThenStreamsTheOutput) {
  auto& d = device();
  const std::string id = create(d, "printf 'hello\\n'; exec cat");
  ASSERT_EQ(id, "pty-1");
  const auto snaps = ofType(*d.session, msg::kStateSnapshot);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].requestId, "c1");
  ASSERT_TRUE(runUntil([&] { return output(*d.session, id).find("hello") != std::string::npos; }));
  EXPECT_TRUE(resolved_.empty());  // no preset, nothing looked up

  // Typing reaches the process; its echo comes back.
  send(d, msg::kTermInput, "",
       protocol::ToJson(protocol::TermDataPayload{id, protocol::Bytes{'p', 'i', 'n', 'g', '\r'}}));
  ASSERT_TRUE(runUntil([&] { return count(output(*d.session, id), "ping") >= 2; }));
  for (const auto& m : ofType(*d.session, msg::kTermOutput)) EXPECT_EQ(m.requestId, "");
  EXPECT_EQ(d.feature->attachments(), 1u);
  // Without a size the console keeps its default and the device adds none.
  EXPECT_EQ(info(id)->cols, pty::kDefaultCols);
  EXPECT_EQ(info(id)->rows, pty::kDefaultRows);
}

TEST_F(TerminalFeatureTest, PresetsResolveThroughTheCatalog) {
  auto& d = device();
  protocol::TermCreateRequest req;
  req.preset_id = "fake-agent";
  send(d, msg::kTermCreate, "c2", protocol::ToJson(req));
  ASSERT_TRUE(runUntil([&] { return !ofType(*d.session, msg::kStateSnapshot).empty(); }));
  EXPECT_EQ(resolved_, (std::vector<std::string>{"fake-agent"}));
  auto i = info("pty-1");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->command, "/bin/cat");
  EXPECT_EQ(i->preset_id, "fake-agent");
}

TEST_F(TerminalFeatureTest, AFailedCreateAnswersTheErrorAndLeavesNoSession) {
  auto& d = device();
  protocol::TermCreateRequest req;
  req.command = "/nonexistent/corvane-no-such-program";
  send(d, msg::kTermCreate, "bad", protocol::ToJson(req));
  ASSERT_TRUE(runUntil([&] { return !ofType(*d.session, msg::kError).empty(); }));
  const auto errs = ofType(*d.session, msg::kError);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].requestId, "bad");
  auto e = protocol::FromJson<protocol::ErrorPayload>(errs[0].payload);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, kCreateFailedCode);
  EXPECT_TRUE(e->message.starts_with("start pty (/nonexistent/corvane-no-such-program): "))
      << e->message;
  EXPECT_TRUE(mgr_.List().empty());
  EXPECT_TRUE(ofType(*d.session, msg::kStateSnapshot).empty());
  EXPECT_EQ(d.feature->attachments(), 0u);
  // The failure used no number: the next session is the first.
  EXPECT_EQ(create(d, "exec cat"), "pty-1");
}

TEST_F(TerminalFeatureTest, UnknownSessions) {
  auto& d = device();
  send(d, msg::kTermAttach, "a1", R"({"session_id":"pty-9","cols":80,"rows":24})");
  auto errs = ofType(*d.session, msg::kError);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].requestId, "");  // never the request's id
  auto e = protocol::FromJson<protocol::ErrorPayload>(errs[0].payload);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, kNotFoundCode);
  EXPECT_EQ(e->message, kNotFoundText);

  // Input, resize and detach of an unknown session answer nothing; kill
  // answers its snapshot all the same.
  send(d, msg::kTermInput, "i", R"({"session_id":"pty-9","data":"eA=="})");
  send(d, msg::kTermResize, "r", R"({"session_id":"pty-9","cols":10,"rows":10})");
  send(d, msg::kTermDetach, "d", R"({"session_id":"pty-9"})");
  send(d, msg::kTermKill, "k", R"({"session_id":"pty-9"})");
  const auto all = d.session->sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].type, msg::kStateSnapshot);
  EXPECT_EQ(all[1].requestId, "k");
}

TEST_F(TerminalFeatureTest, PayloadsThatDoNotFitTheirRecordAreDropped) {
  auto& d = device();
  const std::string id = create(d, "exec cat", 90, 30);
  ASSERT_FALSE(id.empty());
  auto& other = device();
  const std::size_t before = other.session->sent().size();
  struct Case {
    const char* type;
    const char* payload;
  };
  const Case cases[] = {
      {msg::kTermAttach, R"({"session_id":"pty-1","cols":70000,"rows":24})"},
      {msg::kTermAttach, R"({"session_id":"pty-1","cols":-1,"rows":24})"},
      {msg::kTermResize, R"({"session_id":"pty-1","cols":80,"rows":65536})"},
      {msg::kTermCreate, R"({"command":"/bin/cat","cols":65536})"},
      {msg::kTermInput, R"({"session_id":"pty-1","data":"not base64!"})"},
      {msg::kTermKill, R"({"session_id":7})"},
  };
  for (const auto& c : cases) send(other, c.type, "x", c.payload);
  ioc_.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(other.session->sent().size(), before);
  EXPECT_EQ(other.feature->attachments(), 0u);
  ASSERT_EQ(mgr_.List().size(), 1u);
  EXPECT_TRUE(mgr_.List()[0].running);
  EXPECT_EQ(info(id)->cols, 90);
  EXPECT_EQ(info(id)->rows, 30);
}

TEST_F(TerminalFeatureTest, AttachingAgainReplaysAgainAndThenDeliversEachChunkOnce) {
  auto& a = device();
  const std::string id = create(a, "printf 'first\\n'; exec cat");
  ASSERT_TRUE(runUntil([&] { return output(*a.session, id).find("first") != std::string::npos; }));
  auto& b = device();
  const std::string attach = protocol::ToJson(protocol::TermAttachRequest{id, 0, 0});
  send(b, msg::kTermAttach, "", attach);
  send(b, msg::kTermAttach, "", attach);
  EXPECT_EQ(count(output(*b.session, id), "first"), 2u);
  EXPECT_EQ(b.feature->attachments(), 1u);
  EXPECT_EQ(info(id)->clients, 2);  // a and b, not three
  send(a, msg::kTermInput, "", protocol::ToJson(protocol::TermDataPayload{id, {'z', 'q', '\r'}}));
  ASSERT_TRUE(runUntil([&] { return count(output(*b.session, id), "zq") >= 2; }));
  ioc_.run_for(std::chrono::milliseconds(50));
  // The echo of the typing and cat's copy: twice, not four times.
  EXPECT_EQ(count(output(*b.session, id), "zq"), 2u);
}

TEST_F(TerminalFeatureTest, DetachStopsTheOutputAndReattachReplaysTheHistory) {
  auto& a = device();
  const std::string id = create(a, "exec cat");
  ASSERT_FALSE(id.empty());
  send(a, msg::kTermDetach, "", protocol::ToJson(protocol::TermDetachRequest{id}));
  EXPECT_EQ(a.feature->attachments(), 0u);
  EXPECT_EQ(info(id)->clients, 0);
  const std::size_t outputs = ofType(*a.session, msg::kTermOutput).size();
  // Typed while detached (from a connection that never attached).
  auto& b = device();
  send(b, msg::kTermInput, "", protocol::ToJson(protocol::TermDataPayload{id, {'m', 'e', '\r'}}));
  // b is not attached: it gets nothing; the session keeps running.
  ASSERT_TRUE(runUntil([&] {
    auto s = mgr_.Get(id);
    return s && s->Info().running;
  }));
  send(a, msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 0, 0}));
  ASSERT_TRUE(runUntil([&] { return count(output(*a.session, id), "me") >= 2; }));
  EXPECT_GT(ofType(*a.session, msg::kTermOutput).size(), outputs);
  EXPECT_TRUE(ofType(*b.session, msg::kTermOutput).empty());
}

TEST_F(TerminalFeatureTest, TheConsoleTakesTheSmallestAttachedSize) {
  auto& creator = device();
  const std::string id = create(creator, "exec cat");
  ASSERT_FALSE(id.empty());
  auto& big = device();
  auto& tall = device();
  send(big, msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 100, 40}));
  send(tall, msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 80, 50}));
  struct Step {
    const char* what;
    std::function<void()> act;
    std::uint16_t cols, rows;
  };
  const std::vector<Step> steps = {
      {"both attached", [] {}, 80, 40},
      {"the tall one grows",
       [&] {
         send(tall, msg::kTermResize, "",
              protocol::ToJson(protocol::TermResizeRequest{id, 120, 60}));
       },
       100, 40},
      {"zero is ignored",
       [&] {
         send(big, msg::kTermResize, "", protocol::ToJson(protocol::TermResizeRequest{id, 0, 10}));
       },
       100, 40},
      {"a device that is not attached sets the size exactly",
       [&] {
         send(creator, msg::kTermDetach, "", protocol::ToJson(protocol::TermDetachRequest{id}));
         send(creator, msg::kTermResize, "",
              protocol::ToJson(protocol::TermResizeRequest{id, 200, 70}));
       },
       200, 70},
      {"the big one leaves: the rest is refitted",
       [&] { send(big, msg::kTermDetach, "", protocol::ToJson(protocol::TermDetachRequest{id})); },
       120, 60},
      {"the last one disconnects: the size stays", [&] { tall.feature->close(); }, 120, 60},
  };
  for (const auto& s : steps) {
    s.act();
    auto i = info(id);
    ASSERT_TRUE(i) << s.what;
    EXPECT_EQ(i->cols, s.cols) << s.what;
    EXPECT_EQ(i->rows, s.rows) << s.what;
  }
}

TEST_F(TerminalFeatureTest, ClosingTheConnectionDetachesButTheSessionRunsOn) {
  auto& a = device();
  const std::string one = create(a, "exec cat");
  const std::string two = create(a, "exec cat");
  ASSERT_EQ(two, "pty-2");
  EXPECT_EQ(a.feature->attachments(), 2u);
  a.session->close();
  a.feature->close();
  EXPECT_EQ(a.feature->attachments(), 0u);
  for (const auto& id : {one, two}) {
    auto i = info(id);
    ASSERT_TRUE(i);
    EXPECT_TRUE(i->running);
    EXPECT_EQ(i->clients, 0);
  }
  // An attach after the close registers nothing.
  send(a, msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{one, 0, 0}));
  EXPECT_EQ(a.feature->attachments(), 0u);
  EXPECT_EQ(info(one)->clients, 0);
}

// A program that writes a lot and ends at once: an attached device hears
// the exit after every byte of output, and every other device hears it too,
// once.
TEST_F(TerminalFeatureTest, TheExitComesAfterTheLastOutputOnEveryAttachedDevice) {
  constexpr int kRounds = 8;
  constexpr std::size_t kBytes = 256 * 1024;
  auto& creator = device();  // attached by its create
  auto& watcher = device();  // attached with term_attach
  auto& leaver = device();   // attached, then detached before the exit
  auto& bystander = device();
  for (int round = 0; round < kRounds; ++round) {
    const std::int64_t code = round;
    const std::string id =
        create(creator, "read go; head -c " + std::to_string(kBytes) +
                            " /dev/zero | tr '\\0' x; exit " + std::to_string(code));
    ASSERT_FALSE(id.empty());
    for (auto* d : {&watcher, &leaver})
      send(*d, msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 0, 0}));
    send(leaver, msg::kTermDetach, "", protocol::ToJson(protocol::TermDetachRequest{id}));
    send(creator, msg::kTermInput, "",
         protocol::ToJson(protocol::TermDataPayload{id, {'g', 'o', '\r'}}));

    struct Case {
      const char* name;
      Device<FakeSession>* d;
      bool attached;
    };
    const Case cases[] = {{"creator", &creator, true},
                          {"watcher", &watcher, true},
                          {"leaver", &leaver, false},
                          {"bystander", &bystander, false}};
    for (const auto& c : cases) {
      auto exits = [&] {
        std::vector<std::size_t> at;
        const auto sent = c.d->session->sent();
        for (std::size_t i = 0; i < sent.size(); ++i) {
          if (sent[i].type != msg::kTermExit) continue;
          auto n = protocol::FromJson<protocol::TermExitNotice>(sent[i].payload);
          if (n && n->session_id == id) at.push_back(i);
        }
        return at;
      };
      ASSERT_TRUE(runUntil([&] { return !exits().empty(); })) << c.name << " round " << round;
      const std::vector<std::size_t> at = exits();
      const auto sent = c.d->session->sent();
      ASSERT_EQ(at.size(), 1u) << c.name;
      auto notice = protocol::FromJson<protocol::TermExitNotice>(sent[at[0]].payload);
      EXPECT_EQ(notice->exit_code, code) << c.name;
      // Nothing of this session follows the notice.
      for (std::size_t i = at[0] + 1; i < sent.size(); ++i) {
        auto p = protocol::FromJson<protocol::TermDataPayload>(sent[i].payload);
        EXPECT_FALSE(sent[i].type == msg::kTermOutput && p && p->session_id == id)
            << c.name << " round " << round;
      }
      const std::string out = output(*c.d->session, id);
      if (c.attached) {
        EXPECT_EQ(count(out, "x"), kBytes) << c.name << " round " << round;
      } else {
        EXPECT_EQ(out.find('x'), std::string::npos) << c.name;
      }
    }
    send(creator, msg::kTermKill, "k", protocol::ToJson(protocol::TermKillRequest{id}));
  }
}

// A device that attaches to a session after its end sees its history but
// no second exit notice.
TEST_F(TerminalFeatureTest, AttachingToAnEndedSessionReplaysWithoutAnotherExit) {
  auto& a = device();
  const std::string id = create(a, "printf done; exit 4");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(runUntil([&] { return !ofType(*a.session, msg::kTermExit).empty(); }));
  auto& b = device();
  send(b, msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 0, 0}));
  ASSERT_TRUE(runUntil([&] { return output(*b.session, id) == "done"; }));
  // A marker through the same loop: everything the attach posted has run.
  send(b, msg::kTermDetach, "", protocol::ToJson(protocol::TermDetachRequest{id}));
  ioc_.poll();
  EXPECT_TRUE(ofType(*b.session, msg::kTermExit).empty());
  EXPECT_EQ(ofType(*a.session, msg::kTermExit).size(), 1u);
}

TEST_F(TerminalFeatureTest, KillDetachesAndAnswersASnapshotWithoutTheSession) {
  auto& a = device();
  const std::string id = create(a, "exec cat");
  const std::string keep = create(a, "exec cat");
  send(a, msg::kTermKill, "k1", protocol::ToJson(protocol::TermKillRequest{id}));
  EXPECT_EQ(a.feature->attachments(), 1u);
  auto snaps = ofType(*a.session, msg::kStateSnapshot);
  ASSERT_EQ(snaps.back().requestId, "k1");
  auto snap = protocol::FromJson<protocol::StateSnapshot>(snaps.back().payload);
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->sessions.size(), 1u);
  EXPECT_EQ(snap->sessions[0].session_id, keep);
}

TEST_F(TerminalFeatureTest, OutputLeavesMostOfTheControlQueueFree) {
  auto& creator = device();
  const std::string id = create(creator, "exec cat");
  ASSERT_FALSE(id.empty());
  Device<BusySession> busy(ioc_, pool_, svc_, deps_);
  busy.session->queued = 64;  // a quarter of the connection's queue
  send(busy, msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 0, 0}));
  send(creator, msg::kTermInput, "", protocol::ToJson(protocol::TermDataPayload{id, {'h', '\r'}}));
  ASSERT_TRUE(runUntil([&] { return count(output(*creator.session, id), "h\r\n") >= 2; }));
  ioc_.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(busy.session->outputs(), 0u);  // held back while the writer is behind
  busy.session->queued = 63;
  ASSERT_TRUE(runUntil([&] { return busy.session->outputs() > 0; }));
  busy.feature->close();
  ASSERT_TRUE(runUntil([&] { return busy.session.use_count() == 1; }));
}

TEST_F(TerminalFeatureTest, AClientThatStopsReadingNeitherGrowsNorSlowsTheOthers) {
  // Bursts of output, the next one when the reading device asks for it: a
  // device's queue drops its oldest chunks when it falls a whole queue
  // behind, which one free-running flood can do to the reader too on a
  // loaded machine (its reads get small). In step, the reader never lags,
  // while the stuck device's queue overflows: each burst is at least two
  // chunks.
  constexpr std::size_t kBurst = pty::kReadChunkBytes + 1;
  constexpr int kRounds = static_cast<int>(pty::OutputQueue::kCapacity / 2) + 8;
  auto& reader = device();
  const std::string id =
      create(reader, "i=0; while [ $i -lt " + std::to_string(kRounds) + " ]; do read go; head -c " +
                         std::to_string(kBurst) +
                         " /dev/zero | tr '\\0' x; echo \" round:$i\"; i=$((i+1)); done; exec cat");
  ASSERT_FALSE(id.empty());
  Device<StuckSession> stuck(ioc_, pool_, svc_, deps_);
  send(stuck, msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 0, 0}));
  // Counted as it arrives: rereading the whole record on every turn makes
  // the wait quadratic in the output.
  std::size_t seen = 0;
  std::size_t xs = 0;
  std::string text;  // everything but the x's: echoes and round markers
  for (int round = 0; round < kRounds; ++round) {
    send(reader, msg::kTermInput, "", protocol::ToJson(protocol::TermDataPayload{id, {'g', '\r'}}));
    const std::string marker = " round:" + std::to_string(round) + "\r\n";
    ASSERT_TRUE(runUntil([&] {
      const auto more = reader.session->sentSince(seen);
      seen += more.size();
      for (const auto& m : more) {
        if (m.type != msg::kTermOutput) continue;
        auto p = protocol::FromJson<protocol::TermDataPayload>(m.payload);
        if (!p || p->session_id != id) continue;
        for (const std::uint8_t c : p->data) {
          if (c == 'x') {
            ++xs;
          } else {
            text.push_back(static_cast<char>(c));
          }
        }
      }
      return text.find(marker) != std::string::npos;
    })) << "round "
        << round << ": " << xs << " x's so far, then \""
        << text.substr(text.size() - std::min<std::size_t>(text.size(), 80))
        << "\"; running: " << (info(id) && info(id)->running);
  }
  EXPECT_EQ(xs, kRounds * kBurst);
  // The stuck device has one envelope waiting for room and took nothing
  // more out of its queue, which the session bounds (dropping its oldest).
  // Its forwarding task may start after the reader has seen everything.
  ASSERT_TRUE(runUntil([&] { return stuck.session->waiting >= 1; }));
  EXPECT_EQ(stuck.session->waiting, 1);
  EXPECT_EQ(stuck.feature->attachments(), 1u);
  stuck.session->close();
  stuck.feature->close();
  ASSERT_TRUE(runUntil([&] { return stuck.session.use_count() == 1; }))
      << "the forwarding task did not end";
  EXPECT_TRUE(info(id)->running);
}

}  // namespace
}  // namespace corvane::terminal
