// A terminal backend that plays scripted output and records what is written
// to it, with the time of each write, for rules about the bytes a session
// sends (the real pseudo-terminal cannot tell where one write ended).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pty/backend.h"
#include "pty/manager.h"

namespace corvane::testing {

struct FakePtyState {
  struct Write {
    std::string bytes;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> output;  // handed out by Read, one chunk per call
  std::vector<Write> writes;
  bool ended = false;
  std::string failWrites;  // non-empty: every write fails with this text

  void Print(std::string s) {
    {
      std::lock_guard lock(mu);
      output.push_back(std::move(s));
    }
    cv.notify_all();
  }
  void End() {
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
  }
  std::vector<Write> Writes() {
    std::lock_guard lock(mu);
    return writes;
  }
  // Waits until `n` writes arrived or `timeout` passed.
  bool WaitWrites(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, [&] { return writes.size() >= n; });
  }
};

class FakePty final : public pty::PtyBackend {
 public:
  explicit FakePty(std::shared_ptr<FakePtyState> st) : st_(std::move(st)) {}
  Result<> Close() override {
    st_->End();
    return {};
  }
  Result<> Kill() override {
    st_->End();
    return {};
  }
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    std::unique_lock lock(st_->mu);
    st_->cv.wait(lock, [&] { return st_->ended || !st_->output.empty(); });
    if (st_->output.empty()) return Fail(std::string(pty::kEndOfOutput));
    std::string& front = st_->output.front();
    std::size_t n = std::min(buf.size(), front.size());
    std::memcpy(buf.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) st_->output.pop_front();
    return n;
  }
  Result<> Resize(std::uint16_t, std::uint16_t) override { return {}; }
  std::int64_t Wait() override {
    std::unique_lock lock(st_->mu);
    st_->cv.wait(lock, [&] { return st_->ended; });
    return 0;
  }
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    std::lock_guard lock(st_->mu);
    if (!st_->failWrites.empty()) return Fail(st_->failWrites);
    st_->writes.push_back(
        {std::string(data.begin(), data.end()), std::chrono::steady_clock::now()});
    st_->cv.notify_all();
    return data.size();
  }

 private:
  std::shared_ptr<FakePtyState> st_;
};

// A Manager whose sessions run on fake terminals; `last` is the state of the
// most recently started one.
struct FakeTerminals {
  std::shared_ptr<FakePtyState> last;
  std::vector<std::string> startedPrograms;
  std::unique_ptr<pty::Manager> manager;

  FakeTerminals() {
    pty::Manager::Options o;
    o.start = [this](const pty::StartOptions& so) -> Result<std::unique_ptr<pty::PtyBackend>> {
      last = std::make_shared<FakePtyState>();
      startedPrograms.push_back(so.program);
      startedCwd = so.cwd;
      startedArgs = so.args;
      return std::make_unique<FakePty>(last);
    };
    o.environment = [] { return std::vector<std::string>{"PATH=/usr/bin:/bin"}; };
    o.defaultShell = [] { return pty::ShellCommand{"/bin/sh", {"-l"}}; };
    o.homeDir = [] { return std::string("/"); };
    manager = std::make_unique<pty::Manager>(nullptr, o);
  }
  std::string startedCwd;
  std::vector<std::string> startedArgs;

  std::shared_ptr<pty::Session> Create(const std::string& preset) {
    protocol::TermCreateRequest req;
    req.preset_id = preset;
    req.command = "agent";
    auto s = manager->Create("", req);
    return s ? *s : nullptr;
  }
};

}  // namespace corvane::testing
