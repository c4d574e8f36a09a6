// An upload pasted into a real X11 window: corvaned on the X11 provider over
// an Xvfb of the test's own with openbox, corvane-client put -paste, and a
// window of another program (corvane_paste_probe) that asks CLIPBOARD for
// the file targets when Ctrl+V reaches it, as a file manager does.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/host_process.h"
#include "x11/xvfb.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::HostProcess;
using testing::TestWindow;
using testing::Xvfb;

constexpr char kPin[] = "PAST-2345";

// The probe's output, line by line.
class PasteProbe {
 public:
  static std::unique_ptr<PasteProbe> Spawn(const std::string& display) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    auto pid = testing::SpawnProcess({CORVANE_BIN_DIR "/corvane_paste_probe", display, "Chat",
                                      "text/uri-list", "x-special/gnome-copied-files"},
                                     {}, fds[1]);
    ::close(fds[1]);
    if (!pid) {
      ::close(fds[0]);
      return nullptr;
    }
    std::unique_ptr<PasteProbe> p(new PasteProbe(*pid, fds[0]));
    auto ready = p->Next();
    if (!ready || ready->rfind("ready 0x", 0) != 0) return nullptr;
    p->id_ = static_cast<std::uint32_t>(std::stoul(ready->substr(8), nullptr, 16));
    return p;
  }
  ~PasteProbe() {
    testing::StopProcess(pid_);
    ::close(out_);
  }
  std::uint32_t id() const { return id_; }

  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  PasteProbe(pid_t pid, int out) : pid_(pid), out_(out) {}
  pid_t pid_;
  int out_;
  std::uint32_t id_ = 0;
  std::string pending_;
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// A file URI's path, or nothing when the URI is not a plain file:// URI
// whose every byte outside the unreserved set and "/" is percent-encoded.
std::optional<std::string> FileUriPath(const std::string& uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  std::string path;
  for (std::size_t i = kScheme.size(); i < uri.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    if (c == '%') {
      if (i + 2 >= uri.size() || !std::isxdigit(uri[i + 1]) || !std::isxdigit(uri[i + 2])) {
        return std::nullopt;
      }
      path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      path += static_cast<char>(c);
    } else {
      return std::nullopt;
    }
  }
  return path;
}

class PasteE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    host_.reset();
    fs::remove_all(root_);
  }
  std::pair<int, std::string> Cli(const std::string& args) {
    return testing::RunClient(root_ / "client", host_->port(), args, kPin);
  }

  fs::path root_ = testing::FreshDir("paste");
  std::optional<HostProcess> host_;
};

TEST_F(PasteE2E, APastedUploadReachesTheWindowAsItsFileUri) {
  auto x = Xvfb::Start({.windowManager = true});
  ASSERT_TRUE(x) << x.error().text;
  auto probe = PasteProbe::Spawn((*x)->display());
  ASSERT_TRUE(probe) << "corvane_paste_probe did not start";
  // Another window comes up after it and takes the focus: the paste has to
  // bring the probe's window forward itself.
  auto other = TestWindow::Spawn((*x)->display(), {"--title", "Editor"});
  ASSERT_TRUE(other) << other.error().text;

  const fs::path up = root_ / "Downloads # ü";
  fs::create_directories(root_);
  ::setenv("DISPLAY", (*x)->display().c_str(), 1);
  ::setenv("CORVANE_UPLOAD_DIR", up.c_str(), 1);
  host_.emplace(root_ / "host", std::vector<std::string>{"-pin", kPin});
  ::unsetenv("DISPLAY");
  ::unsetenv("CORVANE_UPLOAD_DIR");
  ASSERT_GT(host_->port(), 0) << host_->banner_failure() << host_->Stderr();

  const std::string name = "Urlaub am Meer 100% #1 (ü).txt";
  { std::ofstream(root_ / name) << "photo bytes"; }
  char id[16];
  std::snprintf(id, sizeof id, "0x%x", probe->id());
  auto [status, out] = Cli("put '" + (root_ / name).string() + "' -paste " + id);
  ASSERT_EQ(status, 0) << out << host_->Stderr();
  const fs::path stored = up / name;
  EXPECT_THAT(out, ::testing::EndsWith(stored.string() + " pasted\n"));
  std::stringstream content;
  content << std::ifstream(stored).rdbuf();
  EXPECT_EQ(content.str(), "photo bytes");

  // The probe saw Ctrl+V and read both file targets.
  std::vector<std::string> lines;
  for (;;) {
    auto line = probe->Next();
    ASSERT_TRUE(line) << "probe said: " << ::testing::PrintToString(lines) << "\n"
                      << host_->Stderr();
    if (line->starts_with("key ")) continue;  // the modifier's own press
    lines.push_back(*line);
    if (*line == "done") break;
  }
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "paste");
  const std::string uriListHead = "got text/uri-list text/uri-list ";
  const std::string gnomeHead = "got x-special/gnome-copied-files x-special/gnome-copied-files ";
  ASSERT_TRUE(lines[1].starts_with(uriListHead)) << lines[1];
  ASSERT_TRUE(lines[2].starts_with(gnomeHead)) << lines[2];
  const std::string uriList = FromHex(lines[1].substr(uriListHead.size()));
  const std::string gnome = FromHex(lines[2].substr(gnomeHead.size()));

  // Exactly one URI, CR LF ended, naming the stored file.
  ASSERT_TRUE(uriList.ends_with("\r\n")) << uriList;
  const std::string uri = uriList.substr(0, uriList.size() - 2);
  EXPECT_EQ(uri.find_first_of("\r\n"), std::string::npos) << uriList;
  EXPECT_EQ(FileUriPath(uri), stored.string()) << uri;
  // The GNOME form: the operation, then the same URI.
  EXPECT_EQ(gnome, "copy\n" + uri);
}

}  // namespace
}  // namespace corvane
