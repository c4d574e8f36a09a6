// "launch_app" through a fake session: what is started, the error, and the
// snapshot that follows a launch.
#include "catalog/launch_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <random>

#include "agent/fake_pty.h"
#include "catalog/registry.h"
#include "conn/dispatch.h"
#include "conn/fake_session.h"
#include "conn/task_pool.h"
#include "protocol/json.h"

namespace corvane::catalog {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using corvane::testing::FakeSession;
using Sent = FakeSession::Sent;
using ::testing::ElementsAre;

class CountingState final : public conn::HostState {
 public:
  protocol::HostInfo HostInfo() override { return {}; }
  protocol::StateSnapshot Snapshot() override {
    ++snapshots;
    protocol::StateSnapshot s;
    s.host.host_id = "H";
    return s;
  }
  std::atomic<int> snapshots{0};
};

class LaunchAppTest : public ::testing::Test {
 protected:
  LaunchAppTest() {
    root_ =
        fs::temp_directory_path() / ("corvane-launch-" + std::to_string(std::random_device{}()));
    HostPaths paths;
    paths.home = (root_ / "home").string();
    paths.pathVar = (root_ / "bin").string();
    paths.applicationDirs = {(root_ / "apps").string()};
    cursor_ = Exec("opt/cursor/cursor");
    Write(root_ / "apps/cursor.desktop", "[Desktop Entry]\nExec=" + cursor_ + " %F\n", false);
    gemini_ = Exec("bin/gemini");
    Registry::Options o;
    o.paths = paths;
    o.start = [this](const std::string& prog, const std::vector<std::string>& args) -> Result<> {
      started_.push_back({prog, args});
      return {};
    };
    catalog_ = Registry::NewRegistry(std::move(o));
    services_.pool = &pool_;
    services_.state = &state_;
    services_.catalog = catalog_.get();
    services_.terminals = terms_.manager.get();
    conn::FeatureContext ctx{*session_, router_, services_};
    feature_ = std::make_unique<LaunchAppFeature>(ctx, std::chrono::milliseconds(1));
  }
  ~LaunchAppTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static void Write(const fs::path& p, const std::string& text, bool exec) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, exec ? fs::perms(0755) : fs::perms(0644));
  }
  std::string Exec(const std::string& rel) {
    Write(root_ / rel, "#!/bin/sh\n", true);
    return (root_ / rel).string();
  }

  void Dispatch(const std::string& payload) {
    protocol::Envelope env{"launch_app", "L1", protocol::RawJson{payload}};
    corvane::testing::DispatchAndRun(ioc_, router_, *session_, env);
  }

  fs::path root_;
  std::string cursor_, gemini_;
  std::vector<std::pair<std::string, std::vector<std::string>>> started_;
  asio::io_context ioc_;
  conn::TaskPool pool_{2};
  conn::Router router_{pool_};
  CountingState state_;
  corvane::testing::FakeTerminals terms_;
  std::unique_ptr<Registry> catalog_;
  conn::Services services_;
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>(ioc_);
  std::unique_ptr<LaunchAppFeature> feature_;
};

TEST_F(LaunchAppTest, DesktopAppWithWorkspaceThenSnapshot) {
  Dispatch(R"({"app_id":"cursor","workspace_path":"/home/u/proj","args":["--wait"]})");
  EXPECT_THAT(started_,
              ElementsAre(std::pair{cursor_, std::vector<std::string>{"/home/u/proj", "--wait"}}));
  // No answer, only the later snapshot (no request_id).
  auto sent = session_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "state_snapshot");
  EXPECT_EQ(sent[0].requestId, "");
  EXPECT_EQ(state_.snapshots.load(), 1);
}

TEST_F(LaunchAppTest, CommandLineOnlyPresetOpensATerminal) {
  Dispatch(R"({"app_id":"gemini","workspace_path":"/srv/w","args":["-m","x"]})");
  EXPECT_TRUE(started_.empty());
  ASSERT_EQ(terms_.startedPrograms.size(), 1u);
  EXPECT_EQ(terms_.startedPrograms[0], gemini_);
  EXPECT_EQ(terms_.startedCwd, "/srv/w");
  EXPECT_EQ(terms_.startedArgs, (std::vector<std::string>{"-m", "x"}));
  auto list = terms_.manager->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].preset_id, "gemini");
  EXPECT_EQ(list[0].voice, "text");
  ASSERT_EQ(session_->sent().size(), 1u);
  EXPECT_EQ(session_->sent()[0].type, "state_snapshot");
}

TEST_F(LaunchAppTest, FailuresAnswerLaunchFailed) {
  struct Case {
    std::string payload, message;
  };
  const std::vector<Case> cases = {
      {R"({"app_id":"notepad"})", "no app preset notepad"},
      {R"({"app_id":"app:cursor"})", "no app preset app:cursor"},
      {R"({"app_id":"zed"})", "Zed is not installed on this computer"},
  };
  for (const auto& c : cases) {
    const std::size_t before = session_->sent().size();
    Dispatch(c.payload);
    auto sent = session_->sent();
    ASSERT_EQ(sent.size(), before + 1) << c.payload;
    EXPECT_EQ(sent.back(),
              (Sent{"error", "L1",
                    protocol::ToJson(protocol::ErrorPayload{"launch_failed", c.message})}));
  }
  Dispatch(R"({"app_id":5)");  // undecodable: dropped
  EXPECT_EQ(session_->sent().size(), cases.size());
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(terms_.startedPrograms.empty());
  EXPECT_EQ(state_.snapshots.load(), 0);
}

}  // namespace
}  // namespace corvane::catalog
