// A connection with the file family on a test's own loop, a scratch folder
// that stands in for the home folder, and a provider that records pastes.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "conn/dispatch.h"
#include "conn/fake_session.h"
#include "conn/router.h"
#include "conn/services.h"
#include "conn/task_pool.h"
#include "files/files_feature.h"
#include "platform/file_clipboard.h"
#include "platform/input_injector.h"
#include "platform/provider.h"
#include "protocol/envelope.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "util/clock.h"

namespace corvane::files::testing {

namespace fs = std::filesystem;
using corvane::testing::FakeSession;
using Sent = FakeSession::Sent;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline fs::path ScratchDir(const std::string& tag) {
  fs::path d = fs::temp_directory_path() /
               ("corvane-files-" + tag + "-" + std::to_string(std::random_device{}()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

inline void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  std::string out(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// The names in a folder, sorted.
inline std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Records the clipboard writes and input events of pastes.
class PasteProvider final : public platform::Provider,
                            platform::FileClipboard,
                            platform::InputInjector {
 public:
  Result<> WriteClipboardFiles(const std::vector<std::string>& paths) override {
    std::lock_guard lock(mu_);
    clipboard.push_back(paths);
    if (failClipboard) return Fail("clipboard busy");
    return {};
  }
  Result<> InjectInput(const protocol::InputEvent& ev) override {
    std::lock_guard lock(mu_);
    events.push_back(ev);
    return Fail("the injector's own failure does not matter");
  }
  platform::FileClipboard* fileClipboard() override { return withClipboard ? this : nullptr; }
  platform::InputInjector* input() override { return this; }

  bool withClipboard = true;
  bool failClipboard = false;
  std::vector<std::vector<std::string>> clipboard;
  std::vector<protocol::InputEvent> events;

 private:
  std::mutex mu_;
};

class FilesTest : public ::testing::Test {
 protected:
  FilesTest()
      : home_(ScratchDir("home")),
        homeEnv_("HOME", home_.string()),
        uploadEnv_("CORVANE_UPLOAD_DIR", (home_ / "up").string()),
        xdgEnv_("XDG_CONFIG_HOME", std::nullopt) {
    services_ = {.provider = &provider_, .pool = &pool_, .clock = &clock_};
    session_ = std::make_shared<FakeSession>(ioc_);
    router_ = std::make_unique<conn::Router>(pool_);
    feature_ = std::make_unique<FilesFeature>(conn::FeatureContext{*session_, *router_, services_});
  }
  ~FilesTest() override {
    CloseConnection();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void CloseConnection() {
    if (!feature_) return;
    session_->close();
    feature_->close();
    feature_.reset();
  }

  // Hands one envelope to the router as the reader does and runs the loop
  // until every task it started has finished.
  void Dispatch(std::string type, std::string rid, std::string payload) {
    corvane::testing::DispatchAndRun(
        ioc_, *router_, *session_,
        protocol::Envelope{std::move(type), std::move(rid), protocol::RawJson{std::move(payload)}});
    // Chunks are written by the connection's upload writer on the pool.
    if (feature_) feature_->drain();
  }
  template <class P>
  void Send(std::string type, std::string rid, const P& payload) {
    Dispatch(std::move(type), std::move(rid), protocol::ToJson(payload));
  }
  // The one message sent since `from`, decoded as R.
  template <class R>
  R Answer(std::size_t from, const char* type) {
    auto sent = session_->sentSince(from);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return {};
    EXPECT_EQ(sent.back().type, type);
    auto r = protocol::FromJson<R>(sent.back().payload);
    EXPECT_TRUE(r.has_value());
    return r ? *r : R{};
  }
  // Sends one chunk; answers the file_result it brought, if any.
  std::optional<protocol::FileResult> Chunk(const protocol::FileChunk& c) {
    const std::size_t from = session_->sent().size();
    Send(protocol::msg::kFileChunk, "", c);
    auto sent = session_->sentSince(from);
    if (sent.empty()) return std::nullopt;
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "file_result");
    EXPECT_EQ(sent[0].requestId, "");
    auto r = protocol::FromJson<protocol::FileResult>(sent[0].payload);
    EXPECT_TRUE(r.has_value());
    return r ? std::optional(*r) : std::nullopt;
  }
  // A whole file in one final chunk.
  std::optional<protocol::FileResult> Upload(std::string id, std::string name,
                                             const std::string& bytes, std::string dir = {}) {
    return Chunk({.upload_id = std::move(id),
                  .name = std::move(name),
                  .size = static_cast<std::int64_t>(bytes.size()),
                  .offset = 0,
                  .data = protocol::Bytes(bytes.begin(), bytes.end()),
                  .final = true,
                  .dir = std::move(dir)});
  }

  fs::path home_;
  ScopedEnv homeEnv_, uploadEnv_, xdgEnv_;
  boost::asio::io_context ioc_;
  conn::TaskPool pool_{2};
  util::FakeClock clock_;
  PasteProvider provider_;
  conn::Services services_;
  std::shared_ptr<FakeSession> session_;
  std::unique_ptr<conn::Router> router_;
  std::unique_ptr<FilesFeature> feature_;
};

}  // namespace corvane::files::testing
